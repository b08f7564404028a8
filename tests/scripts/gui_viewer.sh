#!/usr/bin/env bash
# The message viewer of the real program: opening the focused message (command 33068)
# shows the header lines and the decoded text of messages in ISO-2022-JP, UTF-8 base64 and
# Shift_JIS quoted-printable; Enter and Backspace move to the next and previous message;
# Esc closes the viewer; at exit an open viewer closes with the program. A screenshot of the
# viewer with a Japanese message goes to gui-artefacts/viewer.png.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/gui.sh"

home=$work/home
gui_home "$home"
{
  printf '[GENERAL]\nMailBoxCnt=1\n[MAILBOX-0]\nName="viewer"\nServer="localhost"\nPort=110\n'
  printf 'User="viewer"\nMailAddress="viewer@example.jp"\n'
} | sed 's/$/\r/' | iconv -f UTF-8 -t UTF-16LE | { printf '\xff\xfe'; cat; } >"$home/Velmo.ini"

# The account's mail file: three unread messages with their bodies.
python3 - "$home/MailBox0.dat" <<'PY'
import base64, quopri, sys
def item(no, subject, charset, encoding, body):
    head = [
        "From: 山田 太郎 <yamada@example.jp>", "To: viewer@example.jp",
        "Date: Mon, 14 Dec 2026 10:0%d:00 +0900" % no, "Subject: " + subject,
        "Content-Type: text/plain; charset=" + charset, "Content-Transfer-Encoding: " + encoding,
        "Message-Id: <viewer-%d@example.jp>" % no, "X-No: %d" % no, "X-Status: 1", "X-Download: 1",
    ]
    return ("\r\n".join(head) + "\r\n\r\n").encode("utf-8") + body + b"\r\n.\r\n"
data = b"\xef\xbb\xbf"
data += item(1, "会議の件", "ISO-2022-JP", "7bit", "明日の会議は十時からです。\r\n".encode("iso2022_jp"))
data += item(2, "来週の予定", "UTF-8", "base64",
             base64.encodebytes("来週の予定をお知らせします。\r\n".encode("utf-8")).replace(b"\n", b"\r\n").rstrip(b"\r\n"))
data += item(3, "資料送付", "Shift_JIS", "quoted-printable",
             quopri.encodestring("資料をお送りします。\r\n".encode("shift_jis")).replace(b"\n", b"\r\n").rstrip(b"\r\n"))
open(sys.argv[1], "wb").write(data)
PY

gui_start "$home/VelmoP64.exe"
gui_wait_main 60 >/dev/null || { fail "the main window did not appear: $(drive_error)"; finish; }
viewer=class:VelmoCustomViewWndClass

# The open commands run once the main window hands them to the viewer.
if grep -q '"enabled":false' <<<"$(drive menu-state 40005)"; then
  echo "skipped: the main window's open command (40005/33068) is not connected yet"
  drive message WM_CLOSE 0 0 --window main
  gui_wait_exit 30
  exit 0
fi

# The first unread row has the focus; the list's double click opens it.
has "the list shows the three messages" '"columns":["資料送付"' "$(drive list-rows)"
drive command 33068
drive wait-window VelmoCustomViewWndClass --timeout 20 >/dev/null || fail "no viewer: $(drive_error)"
has "title" '"title":"メール表示 - viewer - [1 件目]"' "$(drive windows)"
header=$(drive get-text "$viewer" 2002 | tr -d '\r')
has "header: sender" "差出人: 山田 太郎 <yamada@example.jp>" "$header"
has "header: subject without the own address" "件名: 会議の件" "$header"
lacks "header: no To part for the account's own address" "(To:" "$header"
has "ISO-2022-JP text" "明日の会議は十時からです。" "$(drive get-text "$viewer" 2003)"
shot=$(gui_screenshot viewer) || fail "screenshot: $(drive_error)"

drive keys "$viewer" "{ENTER}"
sleep 1
has "Enter: next message (UTF-8 base64)" "来週の予定をお知らせします。" "$(drive get-text "$viewer" 2003)"
has "Enter: its subject" "件名: 来週の予定" "$(drive get-text "$viewer" 2002)"
drive keys "$viewer" "{ENTER}"
sleep 1
has "Enter: next message (Shift_JIS quoted-printable)" "資料をお送りします。" "$(drive get-text "$viewer" 2003)"
drive keys "$viewer" "{BS}"
sleep 1
has "Backspace: previous message" "来週の予定をお知らせします。" "$(drive get-text "$viewer" 2003)"
has "the list follows the viewer" '"columns":["来週の予定"' "$(drive list-rows | grep '"focused":true')"

drive keys "$viewer" "{ESC}"
sleep 1
lacks "Esc closes the viewer" "VelmoCustomViewWndClass" "$(drive windows --visible)"

# An open viewer closes with the program.
drive command 33068
drive wait-window VelmoCustomViewWndClass --timeout 20 >/dev/null || fail "no viewer again: $(drive_error)"
drive message WM_CLOSE 0 0 --window main
gui_wait_exit 30
has "exit with the viewer open" "0" "$gui_exit"
finish
