#!/usr/bin/env bash
# Import and export by the File menu of the real program: an mbox with a damaged message in
# the middle goes into the shown account through the dialog, the open dialog and the
# progress window; the summary names the damaged one; the rows appear; .eml files dropped on
# the mail list are taken too; the box goes out
# again as an mbox that Python's mailbox reads; the box is kept at exit.
set -uo pipefail
: "${VELMO_BIN:?}" "${VELMO_WINE_RUN:?}"
source "$(dirname "${BASH_SOURCE[0]}")/lib/gui.sh"
tool() { "$VELMO_WINE_RUN" "$VELMO_BIN/velmo-tool.exe" "$@"; }

home=$work/home
gui_home "$home"
printf '[GENERAL]\r\nMailBoxCnt=1\r\n[MAILBOX-0]\r\nName=Work\r\nReceiveCacheId=0123456789abcdef0123456789abcdef\r\n' |
  iconv -f UTF-8 -t UTF-16LE | { printf '\xff\xfe'; cat; } >"$home/Velmo.ini"
python3 - "$work/in.mbox" <<'PY'
import sys
with open(sys.argv[1], "wb") as f:
    for i in range(30):
        f.write(f"From a@example.jp Mon Jan  4 00:00:00 2027\nFrom: a@example.jp\n"
                f"Subject: 取り込み {i}\nMessage-ID: <g{i}@example.jp>\n\nbody {i}\n>From inside\n\n"
                .encode("utf-8"))
        if i == 14:
            f.write(b"From broken Mon Jan  4 00:00:00 2027\nno header in this one\n\n")
PY

mkdir -p "$work/drop"
printf 'From: d@example.jp\nSubject: dropped one\nMessage-ID: <d1@example.jp>\n\ndropped\n' >"$work/drop/one.eml"
printf 'From: d@example.jp\r\nSubject: dropped two\r\n\r\ntwo\r\n' >"$work/drop/two.EML"
printf 'not mail' >"$work/drop/notes.txt"

# Waits for a dialog of that title and prints its texts (windows' JSON line).
dialog() {
  drive wait-window '#32770' --title "$1" --timeout 20 >/dev/null || return 1
  drive windows --visible | grep -F "\"title\":\"$1\""
}

gui_start "$home/VelmoP64.exe"
gui_wait_main 60 >/dev/null || { fail "the main window did not appear: $(drive_error)"; finish; }
sleep 1
has "File menu: import item" '"text":"メッセージの取り込み(&I)...","enabled":true' "$(drive menu-state 42018)"

drive command 42018
dialog "メッセージの取り込み" >/dev/null || fail "no import dialog: $(drive_error)"
gui_screenshot import-dialog >/dev/null
drive press "メッセージの取り込み" "OK" || fail "import dialog OK: $(drive_error)"
dialog "開く" >/dev/null || fail "no open dialog: $(drive_error)"
drive set-text "開く" 1148 "$(winpath "$work/in.mbox")" || fail "file name: $(drive_error)"
drive press "開く" "開く" || fail "open: $(drive_error)"
summary=$(dialog "エラー") || fail "no summary: $(drive_error)"
has "import: count in the summary" "取り込んだメッセージ: 30件" "$summary"
has "import: the damaged message named" "(16 通目、位置 " "$summary"
drive press "エラー" "OK" || fail "summary OK: $(drive_error)"
sleep 0.5
has "import: rows in the list" "30" "$(drive list-rows | grep -c '"index"')"
has "import: a subject" "取り込み 29" "$(drive list-rows)"

# .eml files dropped on the list go into the shown box; other files are left alone.
drive drop-files "$(winpath "$work/drop/one.eml")" "$(winpath "$work/drop/notes.txt")" \
  "$(winpath "$work/drop/two.EML")" || fail "drop: $(drive_error)"
summary=$(dialog "Velmo Plus") || fail "no drop summary: $(drive_error)"
has "drop: two messages taken" "取り込んだメッセージ: 2件" "$summary"
drive press "Velmo Plus" "OK" || fail "drop summary OK: $(drive_error)"
sleep 0.5
has "drop: rows in the list" "32" "$(drive list-rows | grep -c '"index"')"
has "drop: a dropped subject" "dropped two" "$(drive list-rows)"

drive command 42019
dialog "メッセージの書き出し" >/dev/null || fail "no export dialog: $(drive_error)"
gui_screenshot export-dialog >/dev/null
drive click "メッセージの書き出し" 2416 || fail "whole box: $(drive_error)"
drive press "メッセージの書き出し" "OK" || fail "export dialog OK: $(drive_error)"
dialog "保存" >/dev/null || fail "no save dialog: $(drive_error)"
drive set-text "保存" 1148 "$(winpath "$work/out.mbox")" || fail "file name: $(drive_error)"
drive press "保存" "保存" || fail "save: $(drive_error)"
summary=$(dialog "Velmo Plus") || fail "no export summary: $(drive_error)"
has "export: count in the summary" "書き出したメッセージ: 32件" "$summary"
drive press "Velmo Plus" "OK" || fail "export summary OK: $(drive_error)"
gui_screenshot import >/dev/null
python3 - "$work/out.mbox" <<'PY' || fail "export: Python's mailbox reads the file"
import sys, mailbox
msgs = list(mailbox.mbox(sys.argv[1]))
assert len(msgs) == 32, len(msgs)
assert msgs[3].get_payload().replace("\r\n", "\n") == "body 3\n>From inside\n", repr(msgs[3].get_payload())
PY

drive message WM_CLOSE 0 0 || fail "close: $(drive_error)"
gui_wait_exit 30 || fail "the program did not end"
has "the imported mail is kept at exit" '"name":"Work","file":"MailCache-0123456789abcdef0123456789abcdef-pop.dat","storage":"dat","items":32}' \
  "$(tool --home "$(winpath "$home")" boxes)"
finish
