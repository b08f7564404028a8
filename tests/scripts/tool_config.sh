#!/usr/bin/env bash
# Black-box checks of the settings subcommands of velmo-tool: settings, set-password.
set -uo pipefail
tool() { "$VELMO_WINE_RUN" "$VELMO_BIN/velmo-tool.exe" "$@"; }
fixtures=$VELMO_TESTS/data/config
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL $1"; failures=$((failures + 1)); }
ok() { echo "ok   $1"; }
expect() {  # name expected actual
  if [ "$2" != "$3" ]; then fail "$1: expected [$2] got [$3]"; else ok "$1"; fi
}
has() {  # name needle haystack
  case "$3" in *"$2"*) ok "$1" ;; *) fail "$1: [$2] not in output"; echo "$3" | head -40 ;; esac
}
lacks() {  # name needle haystack
  case "$3" in *"$2"*) fail "$1: [$2] must not appear" ;; *) ok "$1" ;; esac
}
winpath() { printf 'Z:%s' "$1" | tr '/' '\\'; }
# A home folder holding the fixture as UTF-16LE with byte-order mark (or as given).
home() {  # name fixture [legacy]
  local dir=$work/$1
  mkdir -p "$dir"
  if [ -n "${2:-}" ]; then
    if [ -n "${3:-}" ]; then
      iconv -f UTF-8 -t CP932 "$fixtures/$2" >"$dir/Velmo.ini"
    else
      { printf '\xff\xfe'; iconv -f UTF-8 -t UTF-16LE "$fixtures/$2"; } >"$dir/Velmo.ini"
    fi
  fi
  echo "$dir"
}
ini_text() { iconv -f UTF-16 -t UTF-8 "$1/Velmo.ini" | tr -d '\r'; }

# First start: no settings file.
h=$(home first)
out=$(tool --home "$(winpath "$h")" settings)
expect "no file: exit 0" 0 $?
has "no file: first start" '"first_start": true' "$out"
has "no file: defaults" '"QTreeWidth": 180' "$out"
has "no file: one empty account" '"Name": null' "$out"
[ -e "$h/Velmo.ini" ] && fail "settings must not write the file" || ok "settings writes nothing"

# A hand-edited file: load rules, comments and unknown keys.
h=$(home basic basic.ini)
out=$(tool --home "$(winpath "$h")" settings)
expect "basic: exit 0" 0 $?
has "QTreeWidth 5000 reads as 600" '"QTreeWidth": 600' "$out"
has "QListPercent 0 reads as 20" '"QListPercent": 20' "$out"
has "LvSortItem -104 reads as -5" '"LvSortItem": -5' "$out"
has "ImapMaxConnections 7 reads as 2" '"ImapMaxConnections": 2' "$out"
has "column orders reset" '"LvColOrder-1": 1' "$out"
has "escaped text read" '"ReHeader": "\r\n%f さんは書きました:\r\n"' "$out"
has "data folder under the program folder" 'basic\\data\\"' "$out"
has "31-character cache id is dropped" '"ReceiveCacheId": ""' "$out"
has "legacy filter flag" '"Action": 3' "$out"
has "IMAP port default" '"Port": 993' "$out"
has "no password stored" '"Pass": {"stored": false}' "$out"
[ -d "$h/data" ] && ok "data folder created" || fail "data folder not created"

printf 'pop secret\n' | tool --home "$(winpath "$h")" set-password 仕事 pop
expect "set-password: exit 0" 0 $?
out=$(tool --home "$(winpath "$h")" settings)
has "password now stored" '"Pass": {"stored": true}' "$out"
lacks "password never printed" 'pop secret' "$out"
text=$(ini_text "$h")
lacks "password not in the file" 'pop secret' "$text"
has "legacy stored form" 'Pass="=' "$text"
has "comment and unknown key kept in place" $'# the user wrote this\nFutureOption="kept"' "$text"
has "load rule written back" 'QTreeWidth=600' "$text"
expect "UTF-16 with byte-order mark" "fffe" "$(head -c 2 "$h/Velmo.ini" | od -An -tx1 | tr -d ' \n')"

printf 'x\n' | tool --home "$(winpath "$h")" set-password Nobody pop 2>/dev/null
expect "unknown account exits 1" 1 $?
printf 'x\n' | tool --home "$(winpath "$h")" set-password Home imap 2>/dev/null
expect "bad kind exits 2" 2 $?
tool --home "$(winpath "$h")" settings extra 2>/dev/null
expect "extra argument exits 2" 2 $?

# A legacy file in the system code page: backed up, read, rewritten as UTF-16.
h=$(home legacy basic.ini legacy)
out=$(tool --home "$(winpath "$h")" settings)
has "legacy file read" '"Name": "仕事"' "$out"
[ -f "$h/Velmo.ini.back" ] && ok "legacy copy kept as .back" || fail "no .back copy"
printf 'secret\n' | tool --home "$(winpath "$h")" set-password Home smtp
expect "legacy: saved as UTF-16" "fffe" "$(head -c 2 "$h/Velmo.ini" | od -An -tx1 | tr -d ' \n')"

# Master password mode.
h=$(home master master.ini)
before=$(md5sum <"$h/Velmo.ini")
printf 'master password for tests\n' >"$work/right.txt"
printf 'not the master password\n' >"$work/wrong.txt"
err=$(tool --home "$(winpath "$h")" settings 2>&1 >/dev/null)
expect "master: no password file exits 1" 1 $?
has "master: says what is missing" '--master-password-file' "$err"
err=$(tool --home "$(winpath "$h")" --master-password-file "$(winpath "$work/wrong.txt")" settings 2>&1 >/dev/null)
expect "master: wrong password exits 1" 1 $?
has "master: wrong password message" 'マスターパスワードが違うか、保護情報が破損しています。' "$err"
printf 'x\n' | tool --home "$(winpath "$h")" --master-password-file "$(winpath "$work/wrong.txt")" \
  set-password Work pop 2>/dev/null
expect "master: no save after a failed unlock" "$before" "$(md5sum <"$h/Velmo.ini")"
out=$(tool --home "$(winpath "$h")" --master-password-file "$(winpath "$work/right.txt")" settings)
expect "master: right password exits 0" 0 $?
has "master: mode" '"PasswordProtection": 2' "$out"
has "master: stored password decoded" '"Pass": {"stored": true}' "$out"
printf 'smtp secret\n' | tool --home "$(winpath "$h")" --master-password-file "$(winpath "$work/right.txt")" \
  set-password work smtp
expect "master: set-password exits 0" 0 $?
has "master: encrypted form" 'SmtpPass="!M1:' "$(ini_text "$h")"
out=$(tool --master-password-file "$(winpath "$work/right.txt")" --home "$(winpath "$h")" settings)
has "master: new password decodes" '"SmtpPass": {"stored": true}' "$out"

# A file that stops start-up is never rewritten.
h=$(home broken)
{ printf '\xff\xfe'; printf '[GENERAL]\r\nDataFileDir=%s\r\n' "$(printf 'd%.0s' $(seq 193))" |
  iconv -f UTF-8 -t UTF-16LE; } >"$h/Velmo.ini"
before=$(md5sum <"$h/Velmo.ini")
printf 'x\n' | tool --home "$(winpath "$h")" set-password Any pop 2>/dev/null
expect "broken: exit 1" 1 $?
expect "broken: file untouched" "$before" "$(md5sum <"$h/Velmo.ini")"

tool settings --home 2>/dev/null
expect "missing option value exits 2" 2 $?

[ "$failures" -eq 0 ]
