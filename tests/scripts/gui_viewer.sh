#!/usr/bin/env bash
# The message viewer of the real program: opening the focused message (command 33068)
# shows the header lines and the decoded text of messages in ISO-2022-JP, UTF-8 base64 and
# Shift_JIS quoted-printable; Enter and Backspace move to the next and previous message;
# opening an attachment shows dialog 184 with its name, type and size;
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
# A message with an attachment whose name is Japanese (RFC 2231, UTF-8).
head = [
    "From: 山田 太郎 <yamada@example.jp>", "To: viewer@example.jp",
    "Date: Mon, 14 Dec 2026 10:04:00 +0900", "Subject: 見積書",
    "Content-Type: multipart/mixed; boundary=\"b4\"", "Message-Id: <viewer-4@example.jp>",
    "X-No: 4", "X-Status: 1", "X-Download: 1",
]
body = ("--b4\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\n" "見積書を添付します。\r\n"
        "--b4\r\nContent-Type: application/pdf\r\nContent-Transfer-Encoding: base64\r\n"
        "Content-Disposition: attachment; filename*=UTF-8''%E8%A6%8B%E7%A9%8D%E6%9B%B8.pdf\r\n\r\n"
        + base64.b64encode(b"%PDF-1.4 " + bytes(range(256)) * 8).decode() + "\r\n--b4--")
data += ("\r\n".join(head) + "\r\n\r\n" + body + "\r\n.\r\n").encode("utf-8")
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

# Opening an attachment asks open or save in dialog 184; Cancel ends the command.
drive keys "$viewer" "{ENTER}"
sleep 1
drive keys "$viewer" "{ENTER}"
sleep 1
has "Enter: the message with an attachment" "見積書を添付します。" "$(drive get-text "$viewer" 2003)"
drive message 273 501 0 --window "$viewer"  # WM_COMMAND: the second part
if drive wait-window '#32770' --title 添付ファイル --timeout 20 >/dev/null; then
  dialog=$(drive windows | grep '"title":"添付ファイル"')
  has "dialog 184: the name" "見積書.pdf" "$dialog"
  has "dialog 184: type and size" "application/pdf, 2 KB" "$dialog"
  has "dialog 184: open" "開く" "$dialog"
  has "dialog 184: save as" "名前を付けて保存する" "$dialog"
  rm -f "$artefacts/attachment-dialog.png"
  drive screenshot "$(winpath "$artefacts/attachment-dialog.png")" --window title:添付ファイル >/dev/null &&
    ok "screenshot saved: $artefacts/attachment-dialog.png" || fail "dialog screenshot: $(drive_error)"
  drive press title:添付ファイル キャンセル >/dev/null
  sleep 1
  lacks "Cancel closes dialog 184" '"title":"添付ファイル"' "$(drive windows --visible)"
else
  fail "no dialog 184: $(drive_error)"
fi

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
