#!/usr/bin/env bash
# Black-box checks of the storage subcommands of velmo-tool: boxes, list, migrate, box-info.
set -uo pipefail
: "${VELMO_BIN:?}" "${VELMO_WINE_RUN:?}" "${VELMO_TESTS:?}"
export VELMO_WINEPREFIX=${VELMO_WINEPREFIX:-$VELMO_BIN/wineprefix}
tool() { "$VELMO_WINE_RUN" "$VELMO_BIN/velmo-tool.exe" "$@"; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL $1"; failures=$((failures + 1)); }
ok() { echo "ok   $1"; }
expect() {  # name expected actual
  if [ "$2" != "$3" ]; then fail "$1: expected [$2] got [$3]"; else ok "$1"; fi
}
has() {  # name needle haystack
  case "$3" in *"$2"*) ok "$1" ;; *) fail "$1: [$2] not in output"; echo "$3" | head -20 ;; esac
}
winpath() { printf 'Z:%s' "$1" | tr '/' '\\'; }

# A program folder: settings with two accounts and their data files (one a legacy file in
# the system code page).
home=$work/home
mkdir -p "$home"
{ printf '\xff\xfe'; printf '[GENERAL]\r\nMailBoxCnt=2\r\n[MAILBOX-0]\r\nName=Work\r\nReceiveCacheId=0123456789abcdef0123456789abcdef\r\n[MAILBOX-1]\r\nName=Old\r\nReceiveLegacySlot=1\r\n' | iconv -f UTF-8 -t UTF-16LE; } >"$home/Velmo.ini"
python3 - "$home" <<'PY'
import sys
home = sys.argv[1]
def block(subject, body, status=1, extra=""):
    head = f"From: a@example.jp\r\nSubject: {subject}\r\n{extra}X-No: 0\r\nX-Status: {status}\r\nX-Download: 1\r\n\r\n"
    return head + (body + "\r\n" if body else "") + ".\r\n"
def write(name, blocks, legacy=False):
    text = "".join(blocks)
    data = text.encode("cp932") if legacy else b"\xef\xbb\xbf" + text.encode("utf-8")
    open(f"{home}/{name}", "wb").write(data)
write("SaveBox.dat", [block("保存した手紙", "本文\r\n..点")])
write("SendBox.dat", [block("送信待ち", "hello", 0, "X-Mark: 6\r\n"), block("送信済み", "sent", 5)])
write("MailCache-0123456789abcdef0123456789abcdef-pop.dat",
      [block(f"受信 {i}", "x" * (10 * i)) for i in range(1, 4)])
write("MailBox0.dat", [block("古い形式の件名", "legacy body")], legacy=True)
PY
h=$(winpath "$home")

out=$(tool --home "$h" boxes)
expect "boxes: exit 0" 0 $?
expect "boxes: four lines" 4 "$(printf '%s\n' "$out" | grep -c '^{')"
has "boxes: save box" '{"index":0,"name":"[保存箱]","file":"SaveBox.dat","storage":"dat","items":1}' "$out"
has "boxes: send box" '"file":"SendBox.dat","storage":"dat","items":2}' "$out"
has "boxes: cache account" '"name":"Work","file":"MailCache-0123456789abcdef0123456789abcdef-pop.dat","storage":"dat","items":3}' "$out"
has "boxes: legacy slot account" '"name":"Old","file":"MailBox0.dat","storage":"dat","items":1}' "$out"

out=$(tool --home "$h" list Old)
expect "list by name: exit 0" 0 $?
has "list: legacy subject decoded" '"Subject":"古い形式の件名"' "$out"
has "list: body length" '"BodyLength":11}' "$out"
out=$(tool --home "$h" list 1)
has "list by index: send mark" '"Status":0,"Mark":6' "$out"
expect "list: one line per item" 2 "$(printf '%s\n' "$out" | grep -c '^{')"
tool --home "$h" list Nobody >/dev/null 2>&1
expect "list: unknown box fails" 1 $?

before=$(tool --home "$h" list 2)
out=$(tool --home "$h" migrate maildir)
expect "migrate maildir: exit 0" 0 $?
has "migrate maildir: new store" '"storage":"maildir"' "$out"
store=$(printf '%s' "$out" | sed -n 's/.*"store":"\(g[0-9a-f]*\)".*/\1/p')
[ -f "$home/Maildir/$store/SaveBox.dat/index.bin" ] && ok "maildir: index written" || fail "maildir: no index"
has "settings record the store" "MailboxStore=\"$store\"" "$(iconv -f UTF-16 -t UTF-8 "$home/Velmo.ini")"
out=$(tool --home "$h" boxes)
has "boxes after migrate: maildir" '"file":"SaveBox.dat","storage":"maildir","items":1}' "$out"
has "boxes after migrate: counts kept" '"name":"Work","file":"MailCache-0123456789abcdef0123456789abcdef-pop.dat","storage":"maildir","items":3}' "$out"
expect "list after migrate: same items" "$before" "$(tool --home "$h" list 2)"
tool --home "$h" migrate maildir >/dev/null 2>&1
expect "migrate to the kind in use: nothing to do" 0 $?

out=$(tool --home "$h" migrate dat)
expect "migrate back: exit 0" 0 $?
store2=$(printf '%s' "$out" | sed -n 's/.*"store":"\(g[0-9a-f]*\)".*/\1/p')
[ -f "$home/MailboxData/$store2/SendBox.dat" ] && ok "dat: files written" || fail "dat: no files"
expect "list after migrating back: same items" "$before" "$(tool --home "$h" list 2)"

# A damaged stale file in the store stops the migration and names itself.
head -c -3 "$home/MailboxData/$store2/SaveBox.dat" >"$home/MailboxData/$store2/MailBox7.dat"
err=$(tool --home "$h" migrate maildir 2>&1 >/dev/null)
expect "damaged source: exit 1" 1 $?
has "damaged source: box named" "MailBox7.dat" "$err"
has "damaged source: step named" "元のメールを読み込んでいます" "$err"
has "failed migration keeps the store" "MailboxStore=\"$store2\"" "$(iconv -f UTF-16 -t UTF-8 "$home/Velmo.ini")"

# One data file on its own: item count and digest of its blocks.
cp "$home/MailboxData/$store2/SendBox.dat" "$work/one.dat"
out=$(tool box-info "$(winpath "$work/one.dat")")
expect "box-info: exit 0" 0 $?
digest=$(tail -c +4 "$work/one.dat" | sha256sum | cut -d' ' -f1)
expect "box-info: count and digest" "{\"items\":2,\"sha256\":\"$digest\"}" "$out"
err=$(tool box-info "$(winpath "$work/missing.dat")" 2>&1 >/dev/null)
expect "box-info: missing file fails" 1 $?
expect "box-info: missing file named" "no such file: $(winpath "$work/missing.dat")" "$err"
mkdir "$work/folder.dat"
err=$(tool box-info "$(winpath "$work/folder.dat")" 2>&1 >/dev/null)
expect "box-info: a folder fails" 1 $?
printf '\xef\xbb\xbf' >"$work/bad.dat"; head -c 100 "$work/one.dat" | tail -c +4 >>"$work/bad.dat"
out=$(tool box-info "$(winpath "$work/bad.dat")")
has "box-info: truncated file loads what it can" '"items":1' "$out"
# A file that cannot be loaded: the error line says what failed and why.
truncate -s 2G "$work/huge.dat"
err=$(tool box-info "$(winpath "$work/huge.dat")" 2>&1 >/dev/null)
expect "box-info: oversized file exits 1" 1 $?
has "box-info: oversized file says why" "huge.dat: load: the file is too large" "$err"
rm -f "$work/huge.dat"

echo "tool_store: $failures failure(s)"
[ "$failures" -eq 0 ]
