#!/usr/bin/env bash
# A short run of the real program of this build (VelmoP64.exe or VelmoP.exe) against the
# real Dovecot, as a user's first day goes: the first start in an empty program folder
# shows the account sheet, the account typed into it checks its POP3 mail, the list shows
# the seeded messages, one opens in the viewer, and the exit saves the box. Pictures of the
# sheet and the viewer: gui-artefacts/smoke-*.png.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/mail_servers.bash" VELMO_TEST_POP3_PORT
rm -rf "$work"
source "$(dirname "${BASH_SOURCE[0]}")/lib/gui.sh"

sheet="アカウント設定"
viewer=class:VelmoCustomViewWndClass
rows_of() { drive list-rows | grep -c '"index"'; }

user=gsmoke
add_user "$user"
$VELMO_TEST_SEED "$user" 3 --start 1 >/dev/null || fail "seeding $user"

home=$work/home
gui_home "$home"
gui_start "$home/$(basename "$program_exe")"
gui_wait_main 60 >/dev/null || { fail "the main window did not appear: $(drive_error)"; finish; }
drive wait-window "#32770" --title "$sheet" --timeout 30 >/dev/null ||
  { fail "first start: no account sheet: $(drive_error)"; finish; }
ok "first start shows the account sheet"
gui_screenshot smoke-sheet >/dev/null || fail "screenshot: $(drive_error)"
drive set-text "$sheet" 1002 "スモーク" || fail "set-text name: $(drive_error)"
drive set-text "$sheet" 1001 "localhost" || fail "set-text server: $(drive_error)"
drive set-text "$sheet" 1004 "$VELMO_TEST_POP3_PORT" || fail "set-text port: $(drive_error)"
drive set-text "$sheet" 1005 "$user" || fail "set-text user: $(drive_error)"
drive set-text "$sheet" 1006 "$user-pass" || fail "set-text password: $(drive_error)"
drive message 273 1 0 --window "$sheet" || fail "OK could not be posted: $(drive_error)"

drive command 40001 || fail "check could not be posted: $(drive_error)"
for _ in $(seq 1 150); do
  [ "$(rows_of)" = 3 ] && break
  sleep 0.2
done
[ "$(rows_of)" = 3 ] && ok "the POP3 check lists the three seeded messages" ||
  fail "rows after the check: $(drive list-rows) $(drive status)"
for _ in $(seq 1 100); do
  drive menu-state 40016 | grep -q '"enabled":false' && break
  sleep 0.2
done

drive command 33068 || fail "open could not be posted: $(drive_error)"
if drive wait-window VelmoCustomViewWndClass --timeout 30 >/dev/null; then
  has "the viewer shows the message's header" "件名: " "$(drive get-text "$viewer" 2002)"
  has "the viewer shows its decoded text" "番号 " "$(drive get-text "$viewer" 2003)"
  gui_screenshot smoke-viewer >/dev/null || fail "viewer screenshot: $(drive_error)"
else
  fail "no viewer: $(drive_error)"
fi

drive command 40002 || fail "exit could not be posted: $(drive_error)"
gui_wait_exit 30
has "the program ends" "exit 0" "exit $gui_exit"
saved=$(python3 -c '
import sys
raw = open(sys.argv[1], "rb").read().decode("utf-8-sig")
print(sum(1 for b in raw.split("\r\n.\r\n") if "seed-" in b))' "$home/MailBox0.dat" 2>&1)
has "the box was saved at exit with the three messages" "3" "$saved"
finish
