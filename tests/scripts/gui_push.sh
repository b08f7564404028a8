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
most=0
for _ in $(seq 1 10); do
  n=$(connections)
  [ -n "$n" ] && [ "$n" -gt "$most" ] && most=$n
  sleep 0.3
done
[ "$most" -le 2 ] && ok "Dovecot saw at most 2 connections ($most)" || fail "Dovecot saw $most connections"

drive command 40002
gui_wait_exit 30 || fail "the program did not end"
finish
