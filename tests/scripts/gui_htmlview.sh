#!/usr/bin/env bash
# "HTMLで表示" on an HTML-only message in the real program, where no web view runtime sits
# beside the executable: with QHtmlMode 1 the in-window view fails with its message, shown
# once, and the preview's text stays; with QHtmlMode 0 the button writes the browser page
# instead and shows no message. With the test stand-in loader beside the executable the pane
# takes the text's place, showing its preparing notice (the stand-in renders nothing), at
# 100 % and 200 % display scale (gui-artefacts/htmlview-standin*.png).
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/gui.sh"

write_home() {  # dir html-mode
  gui_home "$1"
  {
    printf '[GENERAL]\nMailBoxCnt=1\nQPreview=1\nQHtmlMode=%s\n' "$2"
    printf '[MAILBOX-0]\nName="html"\nServer="localhost"\nPort=110\nUser="html"\n'
    printf 'MailAddress="html@example.jp"\n'
  } | sed 's/$/\r/' | iconv -f UTF-8 -t UTF-16LE | { printf '\xff\xfe'; cat; } >"$1/Velmo.ini"
  python3 - "$1/MailBox0.dat" <<'PY'
import sys
head = ["From: 山田 太郎 <yamada@example.jp>", "To: html@example.jp",
        "Date: Mon, 14 Dec 2026 10:00:00 +0900", "Subject: HTMLだけのお知らせ",
        "Content-Type: text/html; charset=UTF-8", "Content-Transfer-Encoding: 8bit",
        "Message-Id: <html-1@example.jp>", "X-No: 1", "X-Status: 1", "X-Download: 1"]
body = "<html><body><p>ようこそ <b>HTML</b> の世界へ</p><script>alert(1)</script></body></html>"
data = b"\xef\xbb\xbf" + ("\r\n".join(head) + "\r\n\r\n" + body + "\r\n.\r\n").encode("utf-8")
open(sys.argv[1], "wb").write(data)
PY
}

message_boxes() { drive windows --visible | grep '"#32770"' | grep -c '"title":"Velmo Plus"'; }

home=$work/home
write_home "$home" 1
gui_start "$home/VelmoP64.exe"
gui_wait_main 60 >/dev/null || { fail "the main window did not appear: $(drive_error)"; finish; }
sleep 1
has "the preview shows the text of the HTML" "ようこそ" "$(drive get-text main 2201)"
has "the button offers the HTML" "HTMLで表示" "$(drive get-text main 42001)"
drive message 273 42001 0 --window main  # WM_COMMAND from the HTML button
if drive wait-window '#32770' --title 'Velmo Plus' --timeout 20 >/dev/null; then
  has "the failure message" \
    "内部HTML表示を開けません。WebView2Loader.dllとWebView2 Runtimeを確認してください。オプションでブラウザー表示も選べます。" \
    "$(drive get-text 'title:Velmo Plus' 65535)"
  shot=$(gui_screenshot htmlview-failed) || fail "screenshot: $(drive_error)"
  drive press 'title:Velmo Plus' OK >/dev/null
  sleep 2
  has "the message is shown once" "0" "$(message_boxes)"
else
  fail "no failure message: $(drive_error)"
fi
has "the text view is back" "ようこそ" "$(drive get-text main 2201)"
has "the button reads HTMLで表示 again" "HTMLで表示" "$(drive get-text main 42001)"
has "the caption is the text caption" "本文プレビュー  ・ HTMLでも読めます" "$(drive get-text main 2202)"
lacks "no browser page was written" "_attach_mail_view.html" "$(find "$home" -name '_attach_mail_view.html')"
drive message WM_CLOSE 0 0 --window main
gui_wait_exit 30
has "exit" "0" "$gui_exit"

home0=$work/home0
write_home "$home0" 0
gui_start "$home0/VelmoP64.exe"
gui_wait_main 60 >/dev/null || { fail "the main window did not appear (mode 0): $(drive_error)"; finish; }
sleep 1
drive message 273 42001 0 --window main
sleep 3
has "mode 0: no in-window message" "0" "$(message_boxes)"
has "mode 0: the browser page is written" "_attach_mail_view.html" \
  "$(find "$home0" -name '_attach_mail_view.html' 2>/dev/null | head -1)"
drive message WM_CLOSE 0 0 --window main
gui_wait_exit 30

standin=$VELMO_BIN/webview-standin/WebView2Loader64.dll
trap 'gui_set_dpi 96; gui_cleanup' EXIT
for dpi in 96 192; do
  homes=$work/home-standin-$dpi
  write_home "$homes" 1
  cp "$standin" "$homes/"
  gui_set_dpi "$dpi" || fail "the display scale could not be set"
  gui_start_in_desktop "VelmoHtml$dpi" "$homes/VelmoP64.exe"
  if ! gui_wait_main 60 >/dev/null; then
    fail "no main window with the stand-in at $dpi: $(drive_error)"
    continue
  fi
  sleep 1
  drive message 273 42001 0 --window main
  sleep 2
  has "stand-in $dpi: no failure message" "0" "$(message_boxes)"
  has "stand-in $dpi: the HTML caption" "本文プレビュー (HTML)" "$(drive get-text main 2202)"
  has "stand-in $dpi: the button offers the text" "テキスト表示" "$(drive get-text main 42001)"
  has "stand-in $dpi: the pane window" "HTML preview" "$(drive get-text main 2206)"
  if [ "$dpi" = 96 ]; then
    # Moving between the panes (40030) passes through the HTML pane instead of the text.
    ring=""
    for _ in 1 2 3 4 5; do
      drive command 40030 >/dev/null
      sleep 0.3
      ring="$ring $(drive focus main)"
    done
    has "stand-in: the focus ring holds the HTML pane ($ring)" " 2206" "$ring"
    lacks "stand-in: the focus ring skips the hidden text ($ring)" " 2201" "$ring"
  fi
  sleep 1
  suffix=""
  [ "$dpi" = 96 ] || suffix="-200"
  gui_screenshot "htmlview-standin$suffix" >/dev/null || fail "screenshot: $(drive_error)"
  drive message 273 42001 0 --window main
  sleep 1
  has "stand-in $dpi: the button closes the view" "本文プレビュー  ・ HTMLでも読めます" \
    "$(drive get-text main 2202)"
  drive message WM_CLOSE 0 0 --window main
  gui_wait_exit 30
done
gui_set_dpi 96
finish
