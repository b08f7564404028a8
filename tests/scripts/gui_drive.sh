#!/usr/bin/env bash
# velmo-drive against a small window of its own (velmo-drive-target.exe): every command
# reads or changes what that window shows, and the window reports what reached it in its
# status bar.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/gui.sh"

gui_start "$VELMO_BIN/velmo-drive-target.exe"
out=$(gui_wait_main 30) || { fail "the target's window did not appear: $(drive_error)"; finish; }
has "wait-window names the window" '"title":"Velmo Plus - drive target"' "$out"
last_status() { drive status | tail -n 1; }

# Waiting for what never comes fails after the time given, with a message.
drive wait-window NoSuchClass --timeout 0.5 >/dev/null
code=$?
has "wait-window times out with exit 1" "1:no window of class NoSuchClass" "$code:$(drive_error)"

# Reading the controls.
out=$(drive list-rows --header)
has "list-rows: header" '{"header":["件名","差出人"]}' "$out"
has "list-rows: columns and icon" '"index":0,"columns":["会議の議事録","山田 太郎"],"image":1,"selected":false,"focused":false,"cut":false' "$out"
has "list-rows: quotes escaped, selected and focused" '"columns":["Re: 見積もり \"至急\"","suzuki@example.jp"],"image":2,"selected":true,"focused":true' "$out"
has "list-rows: empty column, dimmed row" '"columns":["","佐藤"],"image":3,"selected":false,"focused":false,"cut":true' "$out"
out=$(drive tree)
has "tree: top level" '{"depth":0,"text":"[保存箱]","image":0' "$out"
has "tree: expanded node" '"depth":0,"text":"会社","image":1,"selected_image":1,"selected":false,"expanded":true' "$out"
has "tree: selected child" '"depth":1,"text":"送信済み","image":3,"selected_image":3,"selected":true' "$out"
out=$(drive status)
has "status: both parts" '{"part":0,"text":"3 通 (未読 1)"}
{"part":1,"text":"ready"}' "$out"

# Menus: state by command id, and the whole bar with its texts.
has "menu-state: disabled item" '{"id":40008,"text":"マークを実行(&E)\tCtrl+E","enabled":false,"checked":false}' "$(drive menu-state 40008)"
has "menu-state: checked item" '"enabled":true,"checked":true' "$(drive menu-state 40074)"
drive menu-state 49999 >/dev/null
has "menu-state: unknown id fails" "1:the menu has no item 49999" "$?:$(drive_error)"
out=$(drive menus)
has "menus: pop-up" '{"depth":0,"position":1,"popup":true,"text":"メール(&M)","enabled":true' "$out"
has "menus: separator" '{"depth":1,"position":1,"separator":true}' "$out"

# Acting: a posted command, a private message by name, an accelerator typed as keys.
drive command 40001 --lparam 7
sleep 0.3
has "command posts WM_COMMAND from a menu" "command 40001 code 0 lparam 7" "$(last_status)"
drive message WM_ACTIVATE_INSTANCE 1 2
sleep 0.3
has "message by name" '"text":"message 32773 1 2"' "$(last_status)"
drive keys main '^n'
sleep 0.3
has "keys: accelerator" "command 40001 code 1 lparam 0" "$(last_status)"
drive keys main '{F5}'
sleep 0.3
has "keys: function key" "command 40074 code 1" "$(last_status)"
drive keys main 'abc日本{BS}語{+}'
has "keys: typed text with a correction" "abc日語+" "$(drive get-text main 2201)"
drive set-text main 2201 '件名 テスト "引用"'
has "set-text then get-text" '件名 テスト "引用"' "$(drive get-text main 2201)"

# A message box: listed with its texts and buttons, answered by its button's text.
drive command 40020
drive wait-window '#32770' --title "Velmo Plus" --timeout 10 >/dev/null || fail "no message box"
out=$(drive windows --visible)
has "windows: message box text" '"statics":["テスト用の窓です。\n閉じますか？"]' "$out"
has "windows: message box buttons" '{"id":6,"text":"はい(&Y)","enabled":true' "$out"
has "windows: owner disabled meanwhile" '"class":"VelmoCustomMainWndClass","title":"Velmo Plus - drive target","visible":true,"minimized":false,"enabled":false' "$out"
drive press "Velmo Plus" "いいえ"
sleep 0.5
has "press: the answer" "answer 7" "$(last_status)"

# Bad usage and failures.
drive keys main '{NOPE}'
has "keys: unknown key is bad usage" "2:unknown key {NOPE}" "$?:$(drive_error)"
drive press main "存在しない"
has "press: missing button fails" "1:no button 存在しない" "$?:$(drive_error)"
drive list-rows --id 2201 >/dev/null
has "list-rows: wrong control class fails" "1:control 2201 is a Edit" "$?:$(drive_error)"

shot=$(gui_screenshot drive_target)
if [ -n "$shot" ] && [ "$(head -c 8 "$shot" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ]; then
  ok "screenshot is a PNG ($shot)"
else
  fail "screenshot: $(drive_error)"
fi
if command -v identify >/dev/null; then
  has "screenshot decodes" "PNG 640x360" "$(identify "$shot" 2>&1)"
fi

drive message WM_CLOSE 0 0
gui_wait_exit 20
has "WM_CLOSE ends the program with 0" "exit 0" "exit $gui_exit"
drive command 40001 >/dev/null
has "no program: command fails" "1:the program is not running" "$?:$(drive_error)"
finish
