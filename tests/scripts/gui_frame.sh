#!/usr/bin/env bash
# The real program under the test display: it starts in a fresh program folder, its main
# window appears, velmo-drive can read it, WM_CLOSE ends it with exit code 0, and a
# screenshot of it is kept in the build folder (gui-artefacts/frame.png).
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/gui.sh"

home=$work/home
gui_home "$home"
gui_start "$home/VelmoP64.exe"
out=$(gui_wait_main 60) || { fail "the main window did not appear: $(drive_error)"; finish; }
has "main window: class and title" '"class":"VelmoCustomMainWndClass","title":"Velmo Plus' "$out"

out=$(drive windows)
has "windows lists the main window as visible" '"class":"VelmoCustomMainWndClass","title":"Velmo Plus' "$out"
has "windows: the main window is shown" '"visible":true' "$(grep VelmoCustomMainWndClass <<<"$out")"

# The menu bar: the exit command is there and enabled.
out=$(drive menu-state 40002)
if [ $? -eq 0 ]; then
  has "menu-state: exit command" '{"id":40002,"text":"終了(&Q)","enabled":true' "$out"
else
  has "menu-state answers for a window without a menu bar" "the window has no menu" "$(drive_error)"
fi

shot=$(gui_screenshot frame) && ok "screenshot saved: $shot" || fail "screenshot: $(drive_error)"

# The first start shows the account sheet; cancelling it keeps the one empty account.
drive wait-window "#32770" --title "アカウント設定" --timeout 30 >/dev/null ||
  fail "first start: no account sheet: $(drive_error)"
drive message 273 2 0 --window "アカウント設定" || fail "the account sheet could not be cancelled: $(drive_error)"

drive message WM_CLOSE 0 0 || fail "WM_CLOSE could not be posted: $(drive_error)"
gui_wait_exit 30
has "WM_CLOSE ends the program with exit code 0" "exit 0" "exit $gui_exit"
finish
