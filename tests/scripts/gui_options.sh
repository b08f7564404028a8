#!/usr/bin/env bash
# The option sheet in the real program: command 40027 opens "オプション" with its ten pages
# created at once; values set on several pages and confirmed reach "Velmo.ini"; Cancel
# changes nothing; an invalid advanced value is refused with its message and keeps the
# sheet; the registration buttons write the current user's keys and a mailto: link started
# through the registered command reaches the composer; the update check (4912) against a
# local HTTPS server with the run's CA reports the own version, a newer one and a missing
# file. Screenshots of every page at 100 % and 200 %: gui-artefacts/options-*.png.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/mail_servers.bash" VELMO_TEST_POP3_PORT
rm -rf "$work"
source "$(dirname "${BASH_SOURCE[0]}")/lib/gui.sh"

tool() { "$VELMO_WINE_RUN" "$VELMO_BIN/velmo-tool.exe" "$@"; }
sheet="オプション"
wm_command=273
psm_setcursel=1125
settings() { tool --home "$(winpath "$home")" settings; }
# The settings as loaded, without the sheet's remembered size (kept at every close).
settings_sum() { settings | grep -v '"Option\(Width\|Height\)"' | md5sum | cut -d' ' -f1; }
wait_closed() {  # title
  local i
  for ((i = 0; i < 100; i++)); do
    drive windows --visible | grep -q "\"title\":\"$1\"" || return 0
    sleep 0.1
  done
  return 1
}
open_sheet() {
  drive command 40027 || fail "40027 could not be posted: $(drive_error)"
  drive wait-window "#32770" --title "$sheet" --timeout 30 >/dev/null
}
page() { drive message $psm_setcursel "$1" 0 --window "$sheet" >/dev/null; }
# A message box's texts, then OK on it.
answer_box() {  # title
  drive wait-window "#32770" --title "$1" --timeout 20 >/dev/null || return 1
  drive windows --visible | grep "\"title\":\"$1\"" | grep -v "\"title\":\"$sheet\"" | head -n 1
  drive press "$1" "OK" >/dev/null 2>&1 || drive press "$1" "閉じる" >/dev/null 2>&1 ||
    drive keys "$1" "{ENTER}"
}
setting_of() {  # json key
  python3 -c 'import json,sys; print(json.loads(sys.argv[1])["general"][sys.argv[2]])' "$1" "$2" 2>/dev/null ||
    python3 -c 'import json,sys; d=json.loads(sys.argv[1]); print(d.get(sys.argv[2], d.get("GENERAL",{}).get(sys.argv[2])))' "$1" "$2"
}
start_program() {
  gui_start "$home/VelmoP64.exe"
  gui_wait_main 60 >/dev/null || { fail "the main window did not appear: $(drive_error)"; finish; }
  if drive wait-window '#32770' --title "アカウント設定" --timeout 3 >/dev/null 2>&1; then
    drive press "アカウント設定" "キャンセル" || fail "first run: the account settings did not close"
  fi
}
close_program() {
  drive message WM_CLOSE 0 0 || fail "WM_CLOSE: $(drive_error)"
  gui_wait_exit 30 || fail "the program did not end"
}

home=$work/home
gui_home "$home"
start_program
close_program

# The update server of this run: localhost with the run's CA, on a port of its own.
serve=$work/serve
mkdir -p "$serve/VelmoP"
port_file=$work/port
python3 - "$serve" "$VELMO_TEST_SERVERS_DIR/pki" "$port_file" >"$work/https.log" 2>&1 <<'PY' &
import http.server, ssl, sys, functools
root, pki, port_file = sys.argv[1:4]
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=root)
server = http.server.HTTPServer(("127.0.0.1", 0), handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(pki + "/server.pem", pki + "/server.key")
server.socket = context.wrap_socket(server.socket, server_side=True)
open(port_file, "w").write(str(server.server_address[1]))
server.serve_forever()
PY
https_pid=$!
trap 'kill $https_pid 2>/dev/null; gui_cleanup' EXIT
for ((i = 0; i < 50; i++)); do [ -s "$port_file" ] && break; sleep 0.1; done
https_port=$(cat "$port_file" 2>/dev/null)
[ -n "$https_port" ] || fail "the HTTPS server did not start: $(cat "$work/https.log")"
python3 - "$home/Velmo.ini" "$https_port" <<'PY'
import re, sys
path, port = sys.argv[1], sys.argv[2]
text = open(path, encoding="utf-16", newline="").read()
text = text.replace("[GENERAL]\r\n", "[GENERAL]\r\nUpdateHost=\"localhost\"\r\nUpdatePort=%s\r\n" % port, 1)
text = re.sub(r"UpdateCheckOnStartup=\d+", "UpdateCheckOnStartup=1", text)
open(path, "w", encoding="utf-16", newline="").write(text)
PY
grep -q "UpdateCheckOnStartup=1" <(iconv -f UTF-16 -t UTF-8 "$home/Velmo.ini") ||
  fail "the start-up check could not be turned on"

# The check at start with nothing newer says nothing.
printf '1.2.8-2026.11.05-66\r\n' >"$serve/VelmoP/update.txt"
start_program
sleep 4
grep -q 'GET /VelmoP/update.txt' "$work/https.log" && ok "the start-up check asked the server" ||
  fail "the start-up check did not reach the server: $(cat "$work/https.log")"
if drive windows --visible | grep '"class":"#32770"' | grep -q '"title":"Velmo Plus"'; then
  fail "the start-up check with nothing newer showed a message"
else
  ok "the start-up check with nothing newer shows nothing"
fi
open_sheet || { fail "40027: the sheet did not open: $(drive_error)"; finish; }
ok "40027 opens the sheet"
# One control of each page exists from the start: the pages were all created with the sheet.
missing=""
for id in 1009 1020 1017 4735 4920 4511 4610 4736 4643 4712; do
  drive control "$sheet" $id >/dev/null 2>&1 || missing="$missing $id"
done
[ -z "$missing" ] && ok "all ten pages were created at once" || fail "pages missing controls:$missing"
has "the screen page shows the dialog font" "Meiryo UI  12 pt" "$(drive get-text "$sheet" 4511)"
has "the IMAP page shows the push counts" "監視中: 0 / 接続中: 0 / 非対応・エラー: 0" \
  "$(drive get-text "$sheet" 4712)"
for p in 0 1 2 3 4 5 6 7 8 9; do
  page $p
  sleep 0.3
  gui_screenshot "options-$p" >/dev/null || fail "screenshot of page $p: $(drive_error)"
done

# Cancel leaves the settings file as it was.
before=$(settings_sum)
drive set-text "$sheet" 1009 "77" || fail "set-text 1009: $(drive_error)"
drive message $wm_command 2 0 --window "$sheet" >/dev/null
wait_closed "$sheet" && ok "Cancel closes the sheet" || fail "the sheet stayed open after Cancel"
sleep 0.5
[ "$(settings_sum)" = "$before" ] && ok "Cancel changes nothing" || fail "Cancel changed the settings"

# Values on several pages, and one advanced row, reach the file at OK.
open_sheet || fail "the sheet did not open again"
drive set-text "$sheet" 1009 "25" || fail "set-text ListGetLine"
drive set-text "$sheet" 1020 "66" || fail "set-text WordBreakSize"
drive set-text "$sheet" 1033 "15" || fail "set-text AutoCheckTime"
drive set-text "$sheet" 4736 "512" || fail "set-text LargePreviewKB"
drive set-text "$sheet" 4726 "120" || fail "set-text ImapHeaderBatch"
page 6
drive set-text "$sheet" 4611 "0" || fail "set-text advanced"
drive click "$sheet" 4613 || fail "click 設定: $(drive_error)"
out=$(answer_box "詳細") || fail "no message for an invalid advanced value"
has "an invalid advanced value is refused" "値の形式または範囲を確認してください。" "$out"
drive set-text "$sheet" 4611 "7"
drive message $wm_command 1 0 --window "$sheet" >/dev/null
wait_closed "$sheet" && ok "OK closes the sheet" || fail "the sheet stayed open after OK"
sleep 0.5
out=$(settings)
for pair in ListGetLine=25 WordBreakSize=66 AutoCheckTime=15 LargePreviewKB=512 \
  ImapHeaderBatch=120 TimeoutInterval=7; do
  has "OK stores ${pair%%=*}" "\"${pair%%=*}\": ${pair#*=}," "$out"
done

# A refused value at OK keeps the sheet open and stores nothing of that page.
open_sheet || fail "the sheet did not open for the preview check"
drive set-text "$sheet" 4736 "4097"
drive message $wm_command 1 0 --window "$sheet" >/dev/null
out=$(answer_box "Velmo Plus") || fail "no message for the preview size 4097"
has "preview size 4097 is refused" "大容量メールの本文プレビュー上限は1～4096 KBで入力してください。" "$out"
drive windows --visible | grep -q "\"title\":\"$sheet\"" && ok "the sheet stays open" ||
  fail "the sheet closed on a refused preview size"
drive message $wm_command 2 0 --window "$sheet" >/dev/null
wait_closed "$sheet"
has "the preview size stays" '"LargePreviewKB": 512,' "$(settings)"

# Registration writes the current user's keys; a mailto: link through it reaches the composer.
open_sheet || fail "the sheet did not open for registration"
page 8
drive click "$sheet" 4634 || fail "click register: $(drive_error)"
out=$(answer_box "Windows連携") || fail "no message after registering"
has "registration reports success" "登録しました。" "$out"
drive click "$sheet" 4635 || fail "click launch name: $(drive_error)"
answer_box "Windows連携" >/dev/null || fail "no message after the launch name"
command_line=$("$VELMO_WINE_RUN" reg.exe query 'HKCU\Software\Classes\VelmoCustom.mailto\shell\open\command' /ve 2>/dev/null | tr -d '\r')
has "the open command names this copy" "VelmoP64.exe\" \"%1\"" "$command_line"
app_path=$("$VELMO_WINE_RUN" reg.exe query 'HKCU\Software\Microsoft\Windows\CurrentVersion\App Paths\Velmo-Custom.exe' /ve 2>/dev/null | tr -d '\r')
has "the launch name is registered" "VelmoP64.exe" "$app_path"
drive message $wm_command 2 0 --window "$sheet" >/dev/null
wait_closed "$sheet"
# The registered command, with the link in place of "%1", starts this copy, which hands the
# link to the running one.
registered=$(LC_ALL=C sed -n 's/.*REG_SZ *"\([^"]*\)" "%1".*/\1/p' <<<"$command_line")
[ "$registered" = "$(winpath "$home/VelmoP64.exe")" ] && ok "the command starts this copy" ||
  fail "the command names [$registered]"
"$VELMO_WINE_RUN" "$home/VelmoP64.exe" "mailto:friend@example.com?subject=hello" >"$work/second.out" 2>&1 &
gui_pids+=("$!")
if drive wait-window "#32770" --title 送信情報 --timeout 20 >/dev/null; then
  has "the mailto: link reaches the composer's recipient" "friend@example.com" \
    "$(drive get-text 送信情報 1012)"
  drive press 送信情報 OK
  drive wait-window VelmoCustomEditWndClass --timeout 20 >/dev/null &&
    ok "a mailto: link through the registered command opens the composer" ||
    fail "no composer after the mailto: link: $(drive_error)"
  drive message WM_CLOSE 0 0 --window class:VelmoCustomEditWndClass >/dev/null 2>&1
  wait_closed "メール編集 - [hello]" || fail "the composer stayed open"
else
  fail "no send information after the mailto: link: $(drive_error)"
fi
open_sheet || fail "the sheet did not open for the removal"
page 8
drive click "$sheet" 4636 || fail "click unregister"
out=$(answer_box "Windows連携") || fail "no message after the removal"
has "removal reports success" "連携登録を解除しました。" "$out"
"$VELMO_WINE_RUN" reg.exe query 'HKCU\Software\Classes\VelmoCustom.mailto' >/dev/null 2>&1 &&
  fail "the mailto: class stayed after the removal" || ok "the removal deletes the keys"
drive message $wm_command 2 0 --window "$sheet" >/dev/null
wait_closed "$sheet"

# The update check against the local server.
update() {  # expected title, then the update file's text or nothing (404)
  rm -f "$serve/VelmoP/update.txt"
  [ -n "$2" ] && printf '%s\r\n' "$2" >"$serve/VelmoP/update.txt"
  drive command 4912 || fail "4912 could not be posted"
  answer_box "$1"
}
out=$(update "Velmo Plus" "1.2.8-2026.11.05-66") || fail "no answer for the own version"
has "the own version: nothing newer" "新しいバージョンはありません。" "$out"
out=$(update "Velmo Plus" "1.2.8-2026.12.01-70") || fail "no answer for a newer version"
has "a newer version: the task dialog" "最新版 1.2.8-2026.12.01-70" "$out"
out=$(update "Velmo Plus" "") || fail "no answer for a missing update file"
has "a missing file: the failure message" "更新情報を取得できませんでした。公開ページでご確認ください。" "$out"
close_program

# Pictures at 200 %.
gui_set_dpi 192
trap 'gui_set_dpi 96; kill $https_pid 2>/dev/null; gui_cleanup' EXIT
start_program
open_sheet || fail "the sheet did not open at 200 %"
for p in 0 1 2 3 4 5 6 7 8 9; do
  page $p
  sleep 0.3
  gui_screenshot "options-200-$p" >/dev/null || fail "screenshot of page $p at 200 %"
done
drive message $wm_command 2 0 --window "$sheet" >/dev/null
wait_closed "$sheet"
close_program
gui_set_dpi 96
finish
