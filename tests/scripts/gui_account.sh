#!/usr/bin/env bash
# The account sheet in the real program against the real Dovecot: the first start in an
# empty program folder shows it, values typed into it and confirmed reach the settings file
# (the password as a stored password), and that account then checks its mail through the
# cycle; filters made in the editor sort the incoming mail as configured; "追加" cancelled
# leaves no account behind; switching the receive method to IMAP and back keeps each list. Screenshots: gui-artefacts/account*.png.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/mail_servers.bash" VELMO_TEST_POP3_PORT
rm -rf "$work"
source "$(dirname "${BASH_SOURCE[0]}")/lib/gui.sh"

tool() { "$VELMO_WINE_RUN" "$VELMO_BIN/velmo-tool.exe" "$@"; }
sheet="アカウント設定"
rule="フィルタ設定"
wm_command=273
psm_setcursel=1125
filter_page=3
wait_sheet() { drive wait-window "#32770" --title "$sheet" --timeout 30 >/dev/null; }
wait_rule() { drive wait-window "#32770" --title "$rule" --timeout 30 >/dev/null; }
# Waits until the window with that title has gone; false after ten seconds.
wait_closed() {
  local i
  for ((i = 0; i < 100; i++)); do
    drive windows --visible | grep -q "\"title\":\"$1\"" || return 0
    sleep 0.1
  done
  return 1
}
close_program() {
  drive message WM_CLOSE 0 0 || fail "WM_CLOSE could not be posted: $(drive_error)"
  gui_wait_exit 30
  has "$1: the program ends" "exit 0" "exit $gui_exit"
}
rows_of() { drive list-rows | grep -c '"index"'; }
settings_text() { iconv -f UTF-16 -t UTF-8 "$home/Velmo.ini" 2>/dev/null; }

user=gacct
add_user "$user"
# Subjects 1 "請求書の送付について 1", 2 "週末の予定 2", 3 "テスト配信 3".
$VELMO_TEST_SEED "$user" 3 --start 1 >/dev/null || fail "seeding $user"

home=$work/home
gui_home "$home"
gui_start "$home/VelmoP64.exe"
gui_wait_main 60 >/dev/null || { fail "the main window did not appear: $(drive_error)"; finish; }
wait_sheet || { fail "first start: the account sheet did not appear: $(drive_error)"; finish; }
ok "first start shows the account sheet"

# The receive page comes first, so its controls are the ones these ids find.
drive set-text "$sheet" 1002 "テスト口座" || fail "set-text name: $(drive_error)"
drive set-text "$sheet" 1001 "localhost" || fail "set-text server: $(drive_error)"
drive set-text "$sheet" 1004 "$VELMO_TEST_POP3_PORT" || fail "set-text port: $(drive_error)"
drive set-text "$sheet" 1005 "$user" || fail "set-text user: $(drive_error)"
drive set-text "$sheet" 1006 "$user-pass" || fail "set-text password: $(drive_error)"
shot=$(gui_screenshot account) && ok "screenshot saved: $shot" || fail "screenshot: $(drive_error)"
drive message $wm_command 1 0 --window "$sheet" || fail "OK could not be posted: $(drive_error)"
wait_closed "$sheet" && ok "OK closes the sheet" || fail "the sheet stayed open after OK"

# The account made in the sheet checks its mail from Dovecot.
drive command 40001 || fail "check could not be posted: $(drive_error)"
for _ in $(seq 1 100); do
  [ "$(rows_of)" = 3 ] && break
  sleep 0.2
done
[ "$(rows_of)" = 3 ] && ok "the new account's check shows the three messages" ||
  fail "rows after the check: $(drive list-rows) $(drive status)"
for _ in $(seq 1 50); do
  drive menu-state 40016 | grep -q '"enabled":false' && break
  sleep 0.2
done
close_program "after the first check"

out=$(tool --home "$(winpath "$home")" settings)
has "settings: no longer a first start" '"first_start": false' "$out"
has "settings: the name typed" '"Name": "テスト口座"' "$out"
has "settings: the server typed" '"Server": "localhost"' "$out"
has "settings: the port typed" "\"Port\": $VELMO_TEST_POP3_PORT" "$out"
has "settings: the user typed" "\"User\": \"$user\"" "$out"
has "settings: a stored password" '"Pass": {"stored": true}' "$out"
has "settings: one account" '"MailBoxCnt": 1' "$out"
lacks "settings file: no password in the clear" "$user-pass" "$(settings_text)"
remembered=$(printf '%s' "$out" | python3 -c '
import json, sys
general = json.load(sys.stdin)["general"]
print("%sx%s" % (general["AccountOptionWidth"], general["AccountOptionHeight"]))' 2>&1)
case "$remembered" in
  0x* | *x0 | *[!0-9x]*) fail "the sheet's size was not remembered: $remembered" ;;
  *) ok "the sheet's size is remembered: $remembered" ;;
esac

# Filters made in the editor: "週末の予定" is not received, "テスト配信" arrives read.
$VELMO_TEST_SEED "$user" 3 --start 11 >/dev/null || fail "seeding $user again"
# Subjects 11 "請求書の送付について 11", 12 "週末の予定 12", 13 "テスト配信 13".
gui_start "$home/VelmoP64.exe"
gui_wait_main 60 >/dev/null || { fail "second start: no main window: $(drive_error)"; finish; }
drive command 40048 || fail "settings command could not be posted: $(drive_error)"
wait_sheet && ok "settings opens the account sheet" || fail "settings: no account sheet: $(drive_error)"
has "settings: the stored name is shown" "テスト口座" "$(drive get-text "$sheet" 1002)"
opened=$(drive windows --visible | python3 -c '
import json, sys
for line in sys.stdin:
    w = json.loads(line)
    if w.get("title") == "アカウント設定":
        print("%dx%d" % (w["rect"][2], w["rect"][3]))' 2>&1)
has "the sheet opens at the remembered size" "$remembered" "$opened"
lacks "settings: the stored password is not shown" "$user-pass" "$(drive get-text "$sheet" 1006)"

# A picture of every page, for a person to look at.
for page in 0 1 2 3 4 5; do
  drive message $psm_setcursel $page 0 --window "$sheet" --send >/dev/null || fail "page $page: $(drive_error)"
  gui_screenshot "account-page$page" >/dev/null || fail "screenshot of page $page: $(drive_error)"
done
drive message $psm_setcursel $filter_page 0 --window "$sheet" --send >/dev/null ||
  fail "filter page: $(drive_error)"
drive click "$sheet" 1055 || fail "filters on: $(drive_error)"
sleep 0.3
add_rule() {  # header content action-keys
  drive press "$sheet" "追加" || { fail "add rule: $(drive_error)"; return; }
  wait_rule || { fail "the rule dialog did not appear: $(drive_error)"; return; }
  drive set-text "$rule" 1058 "$1" || fail "rule header: $(drive_error)"
  drive set-text "$rule" 1060 "$2" || fail "rule content: $(drive_error)"
  # From the first control (the check box) the tab key reaches the action.
  [ -z "$3" ] || drive keys "$rule" "{TAB}$3" || fail "rule action keys: $(drive_error)"
  [ "$4" = shot ] && { shot=$(gui_screenshot account-rule) || fail "rule screenshot: $(drive_error)"; }
  drive message $wm_command 1 0 --window "$rule" || fail "rule OK: $(drive_error)"
  wait_closed "$rule" || fail "the rule dialog stayed open"
}
# The first header may not be empty: the dialog stays open with its message.
drive press "$sheet" "追加" || fail "add rule: $(drive_error)"
wait_rule || fail "the rule dialog did not appear: $(drive_error)"
drive message $wm_command 1 0 --window "$rule" || fail "rule OK: $(drive_error)"
drive wait-window "#32770" --title "エラー" --timeout 10 >/dev/null &&
  ok "a rule without its first header is refused" || fail "no error for an empty first header"
has "the error names the missing header" "項目1が設定されていません" "$(drive windows --visible)"
drive press "エラー" "OK" || fail "error box OK: $(drive_error)"
wait_closed "エラー" || fail "the error box stayed open"
drive message $wm_command 2 0 --window "$rule" || fail "rule cancel: $(drive_error)"
wait_closed "$rule" || fail "the rule dialog stayed open after cancel"

add_rule "Subject:" "*週末の予定*" "" shot
add_rule "Subject:" "*テスト配信*" "{DOWN}{DOWN}{DOWN}{DOWN}" ""
rows=$(drive list-rows --window "$sheet" --id 1053)
has "filter row 1: skip by subject" '"columns":["使用","受信しない","Subject:","*週末の予定*","",""]' "$rows"
has "filter row 2: read by subject" '"columns":["使用","開封済みにする","Subject:","*テスト配信*","",""]' "$rows"
shot=$(gui_screenshot account-filter) && ok "screenshot saved: $shot" || fail "screenshot: $(drive_error)"
drive message $wm_command 1 0 --window "$sheet" || fail "OK could not be posted: $(drive_error)"
wait_closed "$sheet" && ok "OK closes the sheet with the filters" || fail "the sheet stayed open"
has "the filters are in the settings at once" "*テスト配信*" "$(settings_text)"

drive command 40001 || fail "check could not be posted: $(drive_error)"
for _ in $(seq 1 100); do
  [ "$(rows_of)" = 5 ] && break
  sleep 0.2
done
list=$(drive list-rows)
[ "$(rows_of)" = 5 ] && ok "the check adds two of the three new messages" ||
  fail "rows after the filtered check: $list $(drive status)"
lacks "the filtered subject did not arrive" "週末の予定 12" "$list"
for _ in $(seq 1 50); do
  drive menu-state 40016 | grep -q '"enabled":false' && break
  sleep 0.2
done

# "追加" and cancel: the new account goes again, in the window and in the file.
drive command 40022 || fail "add command could not be posted: $(drive_error)"
wait_sheet && ok "add opens the account sheet" || fail "add: no account sheet: $(drive_error)"
drive message $wm_command 2 0 --window "$sheet" || fail "cancel could not be posted: $(drive_error)"
wait_closed "$sheet" && ok "cancel closes the sheet" || fail "the sheet stayed open after cancel"
lacks "add cancelled: no new account in the tree" "名称未設定" "$(drive tree)"

# The receive method switched in the sheet: IMAP over TLS brings the server's folder, and
# POP3 again brings back the POP3 list from its own file.
switch_method() {  # key port days expected-rows what
  drive command 40048 || fail "$5: settings command: $(drive_error)"
  wait_sheet || { fail "$5: no account sheet: $(drive_error)"; return; }
  # The method combo is the first control of the first page and has the focus.
  drive keys "$sheet" "$1" || fail "$5: method keys: $(drive_error)"
  drive set-text "$sheet" 1004 "$2" || fail "$5: port: $(drive_error)"
  [ -z "$3" ] || drive set-text "$sheet" 4704 "$3" || fail "$5: period: $(drive_error)"
  drive message $wm_command 1 0 --window "$sheet" || fail "$5: OK: $(drive_error)"
  wait_closed "$sheet" || fail "$5: the sheet stayed open"
  drive command 40001 || fail "$5: check: $(drive_error)"
  for _ in $(seq 1 100); do
    [ "$(rows_of)" = "$4" ] && break
    sleep 0.2
  done
  [ "$(rows_of)" = "$4" ] && ok "$5: $4 rows" || fail "$5: rows $(drive list-rows) $(drive status)"
  for _ in $(seq 1 50); do
    drive menu-state 40016 | grep -q '"enabled":false' && break
    sleep 0.2
  done
}
switch_method "{DOWN}" "$VELMO_TEST_IMAPS_PORT" 0 6 "switched to IMAP"
has "the IMAP list holds the filtered subject too" "週末の予定 12" "$(drive list-rows)"
switch_method "{UP}" "$VELMO_TEST_POP3_PORT" "" 5 "back to POP3"
lacks "the POP3 list is the one from before" "週末の予定 12" "$(drive list-rows)"
close_program "after cancel"
out=$(tool --home "$(winpath "$home")" settings)
has "add cancelled: still one account" '"MailBoxCnt": 1' "$out"
has "add cancelled: the first account kept" '"Name": "テスト口座"' "$out"
lacks "add cancelled: no second account section" "MAILBOX-1" "$(settings_text)"

items=$(tool --home "$(winpath "$home")" list "テスト口座")
python3 - "$items" <<'PY' && ok "the box: the read mark from the filter, no skipped mail" || fail "box after the filters: $items"
import json, sys
items = [json.loads(line) for line in sys.argv[1].splitlines() if line.strip()]
subjects = {i.get("Subject", ""): i for i in items}
assert len(items) == 5, len(items)
assert not any("週末の予定 12" in s for s in subjects), subjects.keys()
read = [i for s, i in subjects.items() if "テスト配信 13" in s]
unread = [i for s, i in subjects.items() if "請求書の送付について 11" in s]
assert read and unread, subjects.keys()
assert read[0]["Mark"] == 2 and read[0]["Status"] == 2, read[0]
assert unread[0]["Mark"] == 1, unread[0]
PY
finish
