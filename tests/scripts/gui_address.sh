#!/usr/bin/env bash
# The address book of the real program: the main window's command (40051) opens it with
# the entries of "Address.lst", an entry added through the entry dialog and confirmed with
# OK is in "Address.lst" after exit, and "メールを書く" opens a composer to the selected entry.
# The composer's Cc/Bcc dialog adds a Cc address. Screenshots: gui-artefacts/address_book.png
# and cc_bcc.png.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/gui.sh"

book="title:アドレス帳"
entry="title:アドレス"
wm_command=273
# Waits until no visible window has this title; false after ten seconds.
wait_closed() {  # title
  local i
  for ((i = 0; i < 100; i++)); do
    drive windows --visible | grep -q "\"title\":\"$1\"" || return 0
    sleep 0.1
  done
  return 1
}

home=$work/home
gui_home "$home"
{
  printf '[GENERAL]\nMailBoxCnt=1\nAutoSave=0\n[MAILBOX-0]\nName="address"\nServer="localhost"\n'
  printf 'Port=110\nUser="address"\nMailAddress="address@example.jp"\n'
} | sed 's/$/\r/' | iconv -f UTF-8 -t UTF-16LE | { printf '\xff\xfe'; cat; } >"$home/Velmo.ini"
{
  printf '\xef\xbb\xbf'
  printf '"山田 太郎" <taro@example.jp>\t営業部 課長\r\n'
  printf '佐藤 花子 <hanako@example.jp>\t経理（月末締め）\r\n'
  printf 'suzuki@example.jp\r\n'
} >"$home/Address.lst"

gui_start_in_desktop address "$home/VelmoP64.exe"
gui_wait_main 60 >/dev/null || { fail "the main window did not appear: $(drive_error)"; finish; }
has "the menu item is enabled" '"enabled":true' "$(drive menu-state 40051)"
drive command 40051 || fail "command 40051 could not be posted: $(drive_error)"
drive wait-window "#32770" --title "アドレス帳" --timeout 30 >/dev/null ||
  { fail "the address book did not open: $(drive_error)"; finish; }
rows=$(drive list-rows --header --window "$book" --id 1050)
has "the columns" '{"header":["メールアドレス","コメント"]}' "$rows"
has "the first entry" '"columns":["\"山田 太郎\" <taro@example.jp>","営業部 課長"]' "$rows"
has "the second entry" '"columns":["佐藤 花子 <hanako@example.jp>","経理（月末締め）"]' "$rows"
has "an entry without comment" '"columns":["suzuki@example.jp",""]' "$rows"
shot=$(gui_screenshot address_book) && ok "screenshot saved: $shot" || fail "screenshot: $(drive_error)"

drive message $wm_command 1025 0 --window "$book" || fail "追加 could not be posted: $(drive_error)"
drive wait-window "#32770" --title "アドレス" --timeout 20 >/dev/null ||
  { fail "the entry dialog did not open: $(drive_error)"; finish; }
drive set-text "$entry" 1012 "高橋 一郎 <ichiro@example.jp>" || fail "set-text address: $(drive_error)"
drive set-text "$entry" 1003 "新しい取引先" || fail "set-text comment: $(drive_error)"
drive message $wm_command 1 0 --window "$entry" || fail "entry OK could not be posted: $(drive_error)"
wait_closed "アドレス" && ok "the entry dialog closes" || fail "the entry dialog stayed open"
has "the new row is listed" '"columns":["高橋 一郎 <ichiro@example.jp>","新しい取引先"]' \
  "$(drive list-rows --window "$book" --id 1050)"
drive message $wm_command 1 0 --window "$book" || fail "OK could not be posted: $(drive_error)"
wait_closed "アドレス帳" && ok "OK closes the address book" || fail "the address book stayed open"

# "メールを書く" with the first row selected: a composer addressed to it.
drive command 40051 || fail "command 40051 could not be posted again: $(drive_error)"
drive wait-window "#32770" --title "アドレス帳" --timeout 30 >/dev/null ||
  { fail "the address book did not open again: $(drive_error)"; finish; }
drive keys "$book" "{HOME}" || fail "keys: $(drive_error)"
has "the first row is selected" '"selected":true' "$(drive list-rows --window "$book" --id 1050 | head -1)"
drive message $wm_command 5 0 --window "$book" || fail "メールを書く could not be posted: $(drive_error)"
# A new message asks for its send information first, the recipient filled in.
if drive wait-window "#32770" --title "送信情報" --timeout 30 >/dev/null; then
  has "the send information holds the entry" '"山田 太郎" <taro@example.jp>' \
    "$(drive get-text "title:送信情報" 1012)"
  # "Cc, Bcc": one address added as Cc.
  drive message $wm_command 1026 0 --window "title:送信情報" || fail "Cc, Bcc: $(drive_error)"
  if drive wait-window "#32770" --title "Cc, Bcc 設定" --timeout 20 >/dev/null; then
    drive set-text "title:Cc, Bcc 設定" 1012 "経理 <keiri@example.jp>" || fail "set-text Cc: $(drive_error)"
    drive message $wm_command 1025 0 --window "title:Cc, Bcc 設定" || fail "追加: $(drive_error)"
    has "the Cc row is listed" '"columns":["Cc:","経理 <keiri@example.jp>"]' \
      "$(drive list-rows --window "title:Cc, Bcc 設定" --id 1050)"
    shot=$(gui_screenshot cc_bcc) && ok "screenshot saved: $shot" || fail "screenshot: $(drive_error)"
    drive message $wm_command 1 0 --window "title:Cc, Bcc 設定" || fail "Cc, Bcc OK: $(drive_error)"
    wait_closed "Cc, Bcc 設定" || fail "the Cc, Bcc dialog stayed open"
  else
    fail "no Cc, Bcc dialog: $(drive_error)"
  fi
  drive message $wm_command 1 0 --window "title:送信情報" || fail "send information OK: $(drive_error)"
  if drive wait-window VelmoCustomEditWndClass --timeout 30 >/dev/null; then
    has "the composer is addressed to the entry" '宛先: "山田 太郎" <taro@example.jp> (Cc: keiri@example.jp)' \
      "$(drive get-text class:VelmoCustomEditWndClass 2002)"
  else
    fail "no composer after the send information: $(drive_error)"
  fi
else
  fail "メールを書く: no send information dialog: $(drive_error)"
fi
wait_closed "アドレス帳" || fail "the address book stayed open after メールを書く"

# AutoSave is off: the exit save writes the address book.
drive message WM_CLOSE 0 0 --window main || fail "WM_CLOSE could not be posted: $(drive_error)"
gui_wait_exit 30
stored=$(tail -c +4 "$home/Address.lst")
has "Address.lst: the new entry" $'高橋 一郎 <ichiro@example.jp>\t新しい取引先\r' "$stored"
has "Address.lst: the old entries kept" $'"山田 太郎" <taro@example.jp>\t営業部 課長\r' "$stored"
has "Address.lst: four lines" "4" "$(grep -c $'\r$' <<<"$stored")"
finish
