#!/usr/bin/env bash
# The account sheet in the real program: the first start in an empty program folder shows
# it, values typed into it and confirmed reach the settings file (the password as a stored
# password), and "追加" cancelled leaves no account behind. Screenshot: gui-artefacts/account.png.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/gui.sh"

tool() { "$VELMO_WINE_RUN" "$VELMO_BIN/velmo-tool.exe" "$@"; }
sheet="アカウント設定"
wm_command=273
wait_sheet() { drive wait-window "#32770" --title "$sheet" --timeout 30 >/dev/null; }
# Waits until the sheet has gone; false after ten seconds.
wait_sheet_closed() {
  local i
  for ((i = 0; i < 100; i++)); do
    drive windows --visible | grep -q "\"title\":\"$sheet\"" || return 0
    sleep 0.1
  done
  return 1
}
close_program() {
  drive message WM_CLOSE 0 0 || fail "WM_CLOSE could not be posted: $(drive_error)"
  gui_wait_exit 30
  has "$1: the program ends" "exit 0" "exit $gui_exit"
}

home=$work/home
gui_home "$home"
gui_start "$home/VelmoP64.exe"
gui_wait_main 60 >/dev/null || { fail "the main window did not appear: $(drive_error)"; finish; }
wait_sheet || { fail "first start: the account sheet did not appear: $(drive_error)"; finish; }
ok "first start shows the account sheet"

# The receive page comes first, so its controls are the ones these ids find.
drive set-text "$sheet" 1002 "テスト口座" || fail "set-text name: $(drive_error)"
drive set-text "$sheet" 1001 "127.0.0.1" || fail "set-text server: $(drive_error)"
drive set-text "$sheet" 1004 "1110" || fail "set-text port: $(drive_error)"
drive set-text "$sheet" 1005 "taro" || fail "set-text user: $(drive_error)"
drive set-text "$sheet" 1006 "pass-word" || fail "set-text password: $(drive_error)"
shot=$(gui_screenshot account) && ok "screenshot saved: $shot" || fail "screenshot: $(drive_error)"
drive message $wm_command 1 0 --window "$sheet" || fail "OK could not be posted: $(drive_error)"
wait_sheet_closed && ok "OK closes the sheet" || fail "the sheet stayed open after OK"
close_program "after OK"

out=$(tool --home "$(winpath "$home")" settings)
has "settings: no longer a first start" '"first_start": false' "$out"
has "settings: the name typed" '"Name": "テスト口座"' "$out"
has "settings: the server typed" '"Server": "127.0.0.1"' "$out"
has "settings: the port typed" '"Port": 1110' "$out"
has "settings: the user typed" '"User": "taro"' "$out"
has "settings: a stored password" '"Pass": {"stored": true}' "$out"
has "settings: one account" '"MailBoxCnt": 1' "$out"
lacks "settings file: no password in the clear" "pass-word" "$(iconv -f UTF-16 -t UTF-8 "$home/Velmo.ini" 2>/dev/null)"

# "追加" and cancel: the new account goes again.
gui_start "$home/VelmoP64.exe"
gui_wait_main 60 >/dev/null || { fail "second start: no main window: $(drive_error)"; finish; }
# "設定": the stored values come back, the password only as a placeholder.
drive command 40048 || fail "settings command could not be posted: $(drive_error)"
wait_sheet && ok "settings opens the account sheet" || fail "settings: no account sheet: $(drive_error)"
has "settings: the stored name is shown" "テスト口座" "$(drive get-text "$sheet" 1002)"
pw=$(drive get-text "$sheet" 1006)
lacks "settings: the stored password is not shown" "pass-word" "$pw"
drive message $wm_command 2 0 --window "$sheet" || fail "cancel could not be posted: $(drive_error)"
wait_sheet_closed || fail "the settings sheet stayed open after cancel"

drive command 40022 || fail "add command could not be posted: $(drive_error)"
wait_sheet && ok "add opens the account sheet" || fail "add: no account sheet: $(drive_error)"
drive message $wm_command 2 0 --window "$sheet" || fail "cancel could not be posted: $(drive_error)"
wait_sheet_closed && ok "cancel closes the sheet" || fail "the sheet stayed open after cancel"
close_program "after cancel"
out=$(tool --home "$(winpath "$home")" settings)
has "add cancelled: still one account" '"MailBoxCnt": 1' "$out"
has "add cancelled: the first account kept" '"Name": "テスト口座"' "$out"
finish
