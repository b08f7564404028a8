#!/usr/bin/env bash
# The program itself with an IMAP account of the real Dovecot and ImapPushMode=2: nothing is
# posted to it, yet a message another client appends to the account's INBOX shows up as a
# row by itself, through the watcher's IDLE and the check it asks for. Dovecot never sees
# more connections for the account than ImapMaxConnections allows.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/mail_servers.bash" VELMO_TEST_IMAPS_PORT
rm -rf "$work"
source "$(dirname "${BASH_SOURCE[0]}")/lib/gui.sh"

append() {  # user folder number
  python3 - "$VELMO_TEST_IMAP_PORT" "$VELMO_TESTS/servers" "$@" <<'PY'
import imaplib, sys
port, servers, user, folder, n = sys.argv[1:6]
sys.path.insert(0, servers)
import seed
m = imaplib.IMAP4('127.0.0.1', int(port))
m.login(user, user + '-pass')
m.append('"%s"' % folder, None, None, seed.message(int(n)).encode('ascii'))
m.logout()
PY
}

add_user gpush
append gpush INBOX 11 || fail "seeding INBOX"

dir=$work/home
gui_home "$dir"
{
  echo "[GENERAL]"
  echo "MailBoxCnt=1"
  echo "SocLog=1"
  echo "ImapPushMode=2"
  echo "ImapMaxConnections=2"
  echo "QPreview=1"
  echo "[MAILBOX-0]"
  echo "Name=\"gpush\""
  echo "Server=\"localhost\""
  echo "Port=$VELMO_TEST_IMAPS_PORT"
  echo "User=\"gpush\""
  echo "ReceiveProtocol=1"
  echo "PopSSL=1"
  echo "PopSSLType=0"
  echo "PopSSLVerify=1"
  echo "ImapDays=0"
  echo "ReceiveCacheId=\"44444444444444444444444444444444\""
} >"$dir/settings.txt"
{ printf '\xff\xfe'; iconv -f UTF-8 -t UTF-16LE "$dir/settings.txt"; } >"$dir/Velmo.ini"
printf '%s\n' gpush-pass | tool "$dir" set-password gpush pop >/dev/null || fail "set-password gpush"

gui_start "$dir/VelmoP64.exe"
gui_wait_main 30 >/dev/null || { fail "the main window did not appear: $(drive_error)"; finish; }

row_subjects() { drive list-rows | python3 -c '
import json, sys
print("|".join(json.loads(l)["columns"][0] for l in sys.stdin if l.startswith("{")))'; }
connections() { doveadm -c "$VELMO_TEST_SERVERS_DIR/dovecot.conf" who 2>/dev/null | awk '$1 == "gpush" { print $2 }' | head -n 1; }

# The watcher logs in and waits in IDLE; give it a few ticks.
sleep 8
lacks "nothing was checked yet" "請求書の送付について 11" "$(row_subjects)"
append gpush INBOX 12 || fail "appending"
for _ in $(seq 1 100); do
  row_subjects | grep -q "週末の予定 12" && break
  sleep 0.2
done
has "the new message appears by itself" "週末の予定 12" "$(row_subjects)"
row_cut() {  # subject
  drive list-rows | python3 -c '
import json, sys
rows = [json.loads(l) for l in sys.stdin if l.startswith("{")]
print(next((str(r["cut"]) for r in rows if r["columns"][0] == sys.argv[1]), "none"))' "$1"; }
seen() {  # user: the flags of every message of INBOX on the server
  python3 - "$VELMO_TEST_IMAP_PORT" "$1" <<'PY'
import imaplib, sys
m = imaplib.IMAP4('127.0.0.1', int(sys.argv[1]))
m.login(sys.argv[2], sys.argv[2] + '-pass')
m.select('INBOX', readonly=True)
typ, data = m.fetch('1:*', '(FLAGS)')
print(' '.join(d.decode() for d in data if d))
m.logout()
PY
}

# --- the preview shows the bodies of header-only messages and leaves them unseen -----
drive keys main "{HOME}"
for _ in $(seq 1 100); do
  [ "$(row_cut "請求書の送付について 11")" = False ] && break
  sleep 0.2
done
has "the focused header-only message got its body through the channel" "False" \
  "$(row_cut "請求書の送付について 11")"
drive keys main "{END}"
for _ in $(seq 1 100); do
  [ "$(row_cut "週末の予定 12")" = False ] && break
  sleep 0.2
done
has "the next one too" "False" "$(row_cut "週末の予定 12")"
lacks "the server still has both unseen" "Seen" "$(seen gpush)"

most=0
for _ in $(seq 1 10); do
  n=$(connections)
  [ -n "$n" ] && [ "$n" -gt "$most" ] && most=$n
  sleep 0.3
done
[ "$most" -le 2 ] && ok "Dovecot saw at most 2 connections ($most)" || fail "Dovecot saw $most connections"

# The IMAP option page's status line counts the running watcher.
drive command 40027
if drive wait-window "#32770" --title "オプション" --timeout 30 >/dev/null; then
  sleep 1.5  # the line is refreshed every second
  has "the option page counts the watcher" "監視中: 1 /" "$(drive get-text "オプション" 4712)"
  drive press "オプション" "キャンセル" >/dev/null || fail "the option sheet did not close"
  sleep 0.5
else
  fail "40027 did not open the option sheet: $(drive_error)"
fi

drive command 40002
gui_wait_exit 30 || fail "the program did not end"
log=$(python3 -c 'import sys; print(open(sys.argv[1], "rb").read().decode("utf-8", "replace"))' "$dir/Velmo.log")
has "the push-triggered check ran in the foreground session" "LOGIN \"gpush\" ****" "$log"
lacks "no body was fetched by a foreground session" "BODY.PEEK[])" "$log"
finish
