#!/usr/bin/env bash
# The composer of the real program against the real servers: a reply (40028) to a received
# ISO-2022-JP message quotes it and goes to the send box, and the viewer's reply to all (40068)
# opens the same composer with the other recipients as Cc; a new message (40031) addressed and
# named through the send-information dialog, with a typed Japanese body and an attachment
# with a Japanese name added through the attachments dialog, is sent at once ("直ちに送信")
# through Postfix into Dovecot, where Python's email package reads the same subject, body and
# attachment bytes; a second start with a mailto: URL opens a composer with its recipient and
# subject, and that composer, still open at exit, stores its text in the send box. A
# screenshot of a composer with Japanese text goes to gui-artefacts/composer.png.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/mail_servers.bash" VELMO_TEST_SUBMISSION_PORT
rm -rf "$work"
source "$(dirname "${BASH_SOURCE[0]}")/lib/gui.sh"

sender=gcompa
recipient=gcompb
for u in $sender $recipient; do add_user $u; done
maildir() { echo "$VELMO_TEST_SERVERS_DIR/mail/$1/Maildir"; }

# The message replied to: ISO-2022-JP, waiting in the sender's mailbox.
python3 - "$(maildir $sender)/new/1765000000.M1P1.velmo" <<'PY'
import sys
from email.header import Header
body = "明日の会議は十時からです。\n資料を持参してください。\n".encode("iso2022_jp")
head = "\n".join([
    "From: " + Header("山田 太郎", "iso-2022-jp").encode() + " <yamada@velmo.test>",
    "To: gcompa@velmo.test",
    "Cc: " + Header("鈴木", "iso-2022-jp").encode() + " <suzuki@velmo.test>",
    "Subject: " + Header("会議の件", "iso-2022-jp").encode(),
    "Date: Mon, 14 Dec 2026 10:00:00 +0900",
    "Message-ID: <meeting-1@velmo.test>",
    "MIME-Version: 1.0",
    "Content-Type: text/plain; charset=ISO-2022-JP",
    "Content-Transfer-Encoding: 7bit",
])
open(sys.argv[1], "wb").write(head.encode("ascii") + b"\n\n" + body)
PY
chown -R nobody:nogroup "$(maildir $sender)"

home=$work/home
gui_home "$home"
{
  echo "[GENERAL]"
  echo "MailBoxCnt=1"
  echo "ListDownload=1"
  echo "[MAILBOX-0]"
  echo "Name=\"作成\""
  echo "Server=\"localhost\""
  echo "Port=$VELMO_TEST_POP3_PORT"
  echo "User=\"$sender\""
  echo "MailAddress=\"$sender@velmo.test\""
  echo "UserName=\"送信 太郎\""
  echo "SmtpServer=\"localhost\""
  echo "SmtpPort=$VELMO_TEST_SUBMISSION_PORT"
  echo "SmtpSSL=1"
  echo "SmtpSSLType=4"
  echo "SmtpSSLVerify=1"
  echo "SmtpAuth=1"
} >"$home/settings.txt"
{ printf '\xff\xfe'; iconv -f UTF-8 -t UTF-16LE "$home/settings.txt"; } >"$home/Velmo.ini"
for kind in pop smtp; do
  printf '%s\n' "$sender-pass" | tool "$home" set-password 作成 $kind >/dev/null ||
    fail "set-password $kind"
done

gui_start "$home/VelmoP64.exe"
gui_wait_main 60 >/dev/null || { fail "the main window did not appear: $(drive_error)"; finish; }
composer=class:VelmoCustomEditWndClass
sendinfo=title:送信情報
wm_command=273

# Waits for a visible window; prints nothing, fails the step on time-out.
wait_for() {  # name class [title]
  drive wait-window "$2" ${3:+--title "$3"} --timeout 20 >/dev/null || fail "$1: $(drive_error)"
}
# Waits until no visible window of the class is left.
wait_gone() {  # name class
  local i
  for i in $(seq 1 50); do
    grep -q "\"class\":\"$2\"" <<<"$(drive windows --visible)" || { ok "$1"; return; }
    sleep 0.2
  done
  fail "$1: still open"
}
composer_post() { drive message $wm_command "$1" 0 --window "$composer"; }

# --- Reply to the received ISO-2022-JP message ----------------------------------------------
drive command 40001
for _ in $(seq 1 100); do
  grep -q '会議の件' <<<"$(drive list-rows)" && break
  sleep 0.2
done
has "the check brings the message" '会議の件' "$(drive list-rows)"
for _ in $(seq 1 50); do
  drive menu-state 40016 | grep -q '"enabled":false' && break
  sleep 0.2
done
drive keys main "{HOME}"
drive command 40028
wait_for "the reply's send-information dialog" '#32770' 送信情報
has "reply: recipient is the sender" "山田 太郎 <yamada@velmo.test>" "$(drive get-text "$sendinfo" 1012)"
has "reply: subject" "Re: 会議の件" "$(drive get-text "$sendinfo" 1003)"
drive press "$sendinfo" OK
wait_for "the reply's composer" VelmoCustomEditWndClass
has "reply: title" '"title":"メール編集 - [Re: 会議の件]"' "$(drive windows --visible)"
quoted=$(drive get-text "$composer" 2003 | tr -d '\r')
has "reply: quote header" "山田 太郎 <yamada@velmo.test> wrote:" "$quoted"
has "reply: date line" "(2026/12/14 10:00)" "$quoted"
has "reply: first line quoted" $'\n>明日の会議は十時からです。\n' "$quoted"
has "reply: second line quoted" $'\n>資料を持参してください。' "$quoted"
has "reply: summary" "宛先: 山田 太郎 <yamada@velmo.test>" "$(drive get-text "$composer" 2002)"
composer_post 40033
wait_gone "送信箱に保存 closes the composer" VelmoCustomEditWndClass

has "the stored reply shows the send box" '"columns":["Re: 会議の件"' "$(drive list-rows)"

# The viewer's reply to all goes through the same composer; the viewer then closes.
drive command 40036  # back to the account (the next box after the send box)
sleep 0.5
drive keys main "{HOME}"
drive command 33068
wait_for "the viewer" VelmoCustomViewWndClass
drive message $wm_command 40068 0 --window class:VelmoCustomViewWndClass
wait_for "reply to all: the send-information dialog" '#32770' 送信情報
drive press "$sendinfo" OK
wait_for "reply to all: the composer" VelmoCustomEditWndClass
has "reply to all: the Cc without the own address" \
  "宛先: 山田 太郎 <yamada@velmo.test> (Cc: suzuki@velmo.test)" "$(drive get-text "$composer" 2002)"
wait_gone "the viewer closes after the reply (ViewClose)" VelmoCustomViewWndClass
drive message WM_CLOSE 0 0 --window "$composer"
wait_gone "an unchanged reply closes without a question" VelmoCustomEditWndClass

# --- A new message, addressed in its dialog, typed, attached and sent at once ----------------
subject="見積書の送付（第2版）"
drive command 40031
wait_for "the new message's send-information dialog" '#32770' 送信情報
drive set-text "$sendinfo" 1012 "受信 花子 <$recipient@velmo.test>"
drive set-text "$sendinfo" 1003 "$subject"
drive press "$sendinfo" OK
wait_for "the new message's composer" VelmoCustomEditWndClass
drive keys "$composer" "お世話になっております。~見積書をお送りします。~"

mkdir -p "$work/files"
attachment="$work/files/御見積書 2026年.pdf"
head -c 30000 /dev/urandom >"$attachment"
composer_post 40094
wait_for "the attachments dialog" '#32770' 添付ファイル
drive press title:添付ファイル 追加
wait_for "the file dialog" '#32770' 開く
# The file name field of the open dialog (a combo box, or an edit in the older form).
drive set-text title:開く 1148 "$(winpath "$attachment")" 2>/dev/null ||
  drive set-text title:開く 1152 "$(winpath "$attachment")"
drive press title:開く 開く
sleep 1
drive press title:添付ファイル OK
sleep 1
summary=$(drive get-text "$composer" 2002 | tr -d '\r')
has "summary: account" "アカウント: 作成" "$summary"
has "summary: recipient" "宛先: 受信 花子 <$recipient@velmo.test>" "$summary"
has "summary: subject and attachment" "件名: $subject (御見積書 2026年.pdf)" "$summary"
has "title of the new message" "\"title\":\"メール編集 - [$subject]\"" "$(drive windows --visible)"
typed=$(drive get-text "$composer" 2003 | tr -d '\r')
has "typed Japanese body" "お世話になっております。" "$typed"
shot=$(gui_screenshot composer) || fail "screenshot: $(drive_error)"
[ -n "${shot:-}" ] && ok "screenshot $shot"

composer_post 40032
wait_for "the send-now question" '#32770' 直ちに送信
has "send-now question" "送信してもよろしいですか？" "$(drive windows --visible)"
drive press title:直ちに送信 はい
wait_gone "直ちに送信 closes the composer" VelmoCustomEditWndClass
delivered=""
for _ in $(seq 1 150); do
  delivered=$(ls "$(maildir $recipient)/new" 2>/dev/null | head -n 1)
  [ -n "$delivered" ] && break
  sleep 0.2
done
if [ -z "$delivered" ]; then
  fail "the message did not arrive in Dovecot; status: $(drive status)"
else
  if python3 - "$(maildir $recipient)/new/$delivered" "$attachment" "$subject" "$recipient" <<'PY'; then ok "Python's email reads the sent message"; else fail "Python's email reads the sent message"; fi
import email, email.policy, sys
msg = email.message_from_binary_file(open(sys.argv[1], "rb"), policy=email.policy.default)
want_bytes = open(sys.argv[2], "rb").read()
errors = []
def check(name, got, want):
    if got != want:
        errors.append("%s: %r != %r" % (name, got, want))
check("subject", str(msg["subject"]), sys.argv[3])
check("to", msg["to"].addresses[0].addr_spec, sys.argv[4] + "@velmo.test")
check("to name", msg["to"].addresses[0].display_name, "受信 花子")
check("from", msg["from"].addresses[0].addr_spec, "gcompa@velmo.test")
body = msg.get_body(preferencelist=("plain",))
text = body.get_content().replace("\r\n", "\n") if body else ""
check("body", text.rstrip("\n"), "お世話になっております。\n見積書をお送りします。")
files = [p for p in msg.iter_attachments()]
check("attachments", len(files), 1)
if files:
    check("attachment name", files[0].get_filename(), "御見積書 2026年.pdf")
    check("attachment bytes", files[0].get_payload(decode=True) == want_bytes, True)
for e in errors:
    print(e)
sys.exit(1 if errors else 0)
PY
fi
for _ in $(seq 1 50); do
  drive menu-state 40016 | grep -q '"enabled":false' && break
  sleep 0.2
done

# --- A second start hands a mailto: URL to this one ------------------------------------------
# Percent escapes are read in the system code page; the command line carries Japanese as it is.
mailto_subject="打ち合わせ 日程"
mailto="mailto:$recipient%40velmo.test?subject=打ち合わせ%20日程"
"$VELMO_WINE_RUN" "$home/VelmoP64.exe" "$mailto" >"$work/second.out" 2>&1 &
second=$!
gui_pids+=("$second")
wait_for "mailto: the send-information dialog" '#32770' 送信情報
has "mailto: recipient" "$recipient@velmo.test" "$(drive get-text "$sendinfo" 1012)"
has "mailto: subject" "$mailto_subject" "$(drive get-text "$sendinfo" 1003)"
drive press "$sendinfo" OK
wait_for "mailto: the composer" VelmoCustomEditWndClass
has "mailto: composer title" "\"title\":\"メール編集 - [$mailto_subject]\"" "$(drive windows --visible)"
for _ in $(seq 1 50); do kill -0 "$second" 2>/dev/null || break; sleep 0.2; done
kill -0 "$second" 2>/dev/null && fail "the second start did not end" || ok "the second start ended"
drive keys "$composer" "終了時に保存される本文~"
# "ファイルから貼り付け": a UTF-8 text file goes in at the caret.
printf 'ファイルからの追記\r\n二行目\r\n' >"$work/files/追記.txt"
composer_post 40086
wait_for "paste from file: the file dialog" '#32770' 開く
drive set-text title:開く 1148 "$(winpath "$work/files/追記.txt")" 2>/dev/null ||
  drive set-text title:開く 1152 "$(winpath "$work/files/追記.txt")"
drive press title:開く 開く
sleep 1
has "paste from file: the text after the typed line" $'終了時に保存される本文\nファイルからの追記\n二行目' \
  "$(drive get-text "$composer" 2003 | tr -d '\r')"

# --- Exit with that composer open: its text goes to the send box ----------------------------
drive command 40002
gui_wait_exit 60 || fail "the program did not end"
has "exit code" "0" "${gui_exit:-}"
outbox=$(tool "$home" list 1 2>&1)
cat >"$work/outbox.py" <<'PY'
import json, sys
items = [json.loads(l) for l in sys.stdin if l.strip()]
def field(item, name):
    return item.get(name) or item.get(name.lower()) or ""
sys.exit(0 if eval(sys.argv[1]) else 1)
PY
check_outbox() {  # name python-condition on the items
  if python3 "$work/outbox.py" "$2" <<<"$outbox"; then ok "$1"; else fail "$1: $outbox"; fi
}
check_outbox "send box: the stored reply" \
  'any(field(i, "Subject") == "Re: 会議の件" and field(i, "InReplyTo") == "<meeting-1@velmo.test>" for i in items)'
check_outbox "send box: the sent message is marked sent" \
  'any(field(i, "Subject") == "見積書の送付（第2版）" and i["Mark"] == 5 for i in items)'
check_outbox "send box: the composer open at exit stored its text" \
  'any(field(i, "Subject") == "打ち合わせ 日程" and "gcompb@velmo.test" in field(i, "To") for i in items)'
sendbox_text=$(python3 -c '
import sys
raw = open(sys.argv[1], "rb").read().decode("utf-8-sig", "replace")
print(raw)' "$home/SendBox.dat" 2>&1)
has "send box file: the body typed before exit" "終了時に保存される本文" "$sendbox_text"
has "send box file: the pasted text" "ファイルからの追記" "$sendbox_text"

# --- Pictures in a Wine desktop (which draws the frames) at 100 % and 200 % ---------------------
# The display scale lives in the prefix; 100 % is put back afterwards.
set_dpi() {
  "$VELMO_WINE_RUN" reg.exe add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f \
    >/dev/null 2>&1 || true
}
for dpi in 96 192; do
  set_dpi $dpi
  name=composer-desktop-$((dpi * 100 / 96))
  gui_start_in_desktop VelmoComposer "$home/VelmoP64.exe"
  if ! gui_wait_main 60 >/dev/null; then
    fail "$name: no main window: $(drive_error)"
    continue
  fi
  drive command 40031
  wait_for "$name: the send-information dialog" '#32770' 送信情報
  drive set-text "$sendinfo" 1012 "受信 花子 <$recipient@velmo.test>"
  drive set-text "$sendinfo" 1003 "来週の打ち合わせについて"
  sleep 1
  gui_screenshot "$name-sendinfo" >/dev/null || fail "$name: dialog screenshot: $(drive_error)"
  drive press "$sendinfo" OK
  wait_for "$name: the composer" VelmoCustomEditWndClass
  drive keys "$composer" "田中様~~来週の打ち合わせは水曜日の十時からでいかがでしょうか。~よろしくお願いいたします。~"
  sleep 2
  shot=$(gui_screenshot "$name") && ok "$name: screenshot $shot" || fail "$name: screenshot: $(drive_error)"
  drive keys "$composer" "{ESC}"  # the composer's key for 閉じる
  wait_for "$name: the question before dropping the text" '#32770' メール編集
  drive press title:メール編集 はい
  wait_gone "$name: the composer closed" VelmoCustomEditWndClass
  drive command 40002
  gui_wait_exit 60 || fail "$name: the program did not end"
done
set_dpi 96
finish
