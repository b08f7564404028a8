#!/usr/bin/env bash
# The program itself checks a POP3 account of the real Dovecot from its window: the check
# command brings the messages into the list, the log holds the session and no password,
# and the box is saved at exit.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/mail_servers.bash" VELMO_TEST_POP3_PORT
rm -rf "$work"
source "$(dirname "${BASH_SOURCE[0]}")/lib/gui.sh"

add_user gcycle
$VELMO_TEST_SEED gcycle 3 --start 1 >/dev/null || fail "seeding gcycle"

dir=$work/home
gui_home "$dir"
{
  echo "[GENERAL]"
  echo "MailBoxCnt=1"
  echo "SocLog=1"
  echo "[MAILBOX-0]"
  echo "Name=\"gcycle\""
  echo "Server=\"localhost\""
  echo "Port=$VELMO_TEST_POP3_PORT"
  echo "User=\"gcycle\""
} >"$dir/settings.txt"
{ printf '\xff\xfe'; iconv -f UTF-8 -t UTF-16LE "$dir/settings.txt"; } >"$dir/Velmo.ini"
printf '%s\n' gcycle-pass | tool "$dir" set-password gcycle pop >/dev/null || fail "set-password"

gui_start "$dir/VelmoP64.exe"
gui_wait_main 30 >/dev/null || { fail "the main window did not appear: $(drive_error)"; finish; }

rows_of() { drive list-rows | grep -c '"index"'; }
drive command 40001
for _ in $(seq 1 100); do
  [ "$(rows_of)" = 3 ] && break
  sleep 0.2
done
[ "$(rows_of)" = 3 ] && ok "the check shows the three messages" ||
  fail "rows after the check: $(drive list-rows)"
for _ in $(seq 1 50); do
  drive menu-state 40016 | grep -q '"enabled":false' && break
  sleep 0.2
done
has "the run ended: stop is off again" '"enabled":false' "$(drive menu-state 40016)"
has "check is offered again" '"enabled":true' "$(drive menu-state 40001)"
has "the status bar counts the rows" '表示 3/ サーバ 3' "$(drive status)"

drive command 40002
gui_wait_exit 30 || fail "the program did not end"

log_check() {  # name python-condition
  if python3 - "$dir/Velmo.log" "$2" <<'PY'; then ok "$1"; else fail "$1"; fi
import sys
raw = open(sys.argv[1], 'rb').read()
text = raw.decode('utf-16') if raw[:2] == b'\xff\xfe' else raw.decode('utf-8', 'replace')
sys.exit(0 if eval(sys.argv[2]) else 1)
PY
}
log_check "the log holds the session header" '"(recv)" in text and "-----" in text'
log_check "the log masks the password" '"PASS ****" in text and "gcycle-pass" not in text'
saved=$(python3 -c '
import sys
raw = open(sys.argv[1], "rb").read().decode("utf-8-sig")
print(sum(1 for b in raw.split("\r\n.\r\n") if "seed-" in b))' "$dir/MailBox0.dat" 2>&1)
has "the box was saved at exit with the three messages" "3" "$saved"
finish
