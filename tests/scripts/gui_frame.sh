#!/usr/bin/env bash
# The real program under the test display, from a fresh program folder: the first run
# creates one empty account and saves the settings, the main window appears with its menu
# bar and the texts of every command, a second start hands over to the first and ends,
# WM_CLOSE ends the program with exit code 0, and screenshots of the window (bare and in a
# Wine desktop with its frame, at 100 % and at 200 % display scale) are kept in the build
# folder (gui-artefacts/frame*.png).
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/gui.sh"

# The first run's account settings, once they exist, are answered with Cancel: the settings
# are saved all the same.
dismiss_first_run_dialog() {
  if drive wait-window '#32770' --title "アカウント設定" --timeout 3 >/dev/null 2>&1; then
    drive press "アカウント設定" "キャンセル" || fail "first run: the account settings did not close"
  fi
}

home=$work/home
gui_home "$home"
gui_start "$home/VelmoP64.exe"
out=$(gui_wait_main 60) || { fail "the main window did not appear: $(drive_error)"; finish; }
has "main window: class and title" '"class":"VelmoCustomMainWndClass","title":"Velmo Plus' "$out"
dismiss_first_run_dialog

out=$(drive windows)
has "windows lists the main window, shown" '"class":"VelmoCustomMainWndClass","title":"Velmo Plus' \
  "$(grep '"visible":true' <<<"$out")"

# Every command of the menu bar carries its text (id TAB text; \t is the key column).
drive menus >"$work/menus.json" || fail "menus: $(drive_error)"
missing=$(python3 - "$work/menus.json" <<'PY'
import json, sys
items = {}
for line in open(sys.argv[1], encoding="utf-8"):
    o = json.loads(line)
    if "id" in o:
        items[o["id"]] = o["text"]
table = """\
40002	終了(&Q)
40001	新着チェック(&N)\tCtrl+N
40005	開く(&O)
40006	受信用にマーク(&M)\tCtrl+D
40007	削除用にマーク(&D)\tCtrl+Del
40008	マークを実行(&E)\tCtrl+E
40009	マーク解除(&U)\tCtrl+U
40010	すべて選択(&A)\tCtrl+A
40016	中止(&S)\tCtrl+S
40018	一覧から削除(&L)
40019	新着取得位置の初期化(&I)
40020	バージョン情報(&A)...
40021	アイコン順にソート(&S)
40022	追加(&N)...
40023	削除(&D)
40025	保存箱へコピー(&C)\tCtrl+C
40027	オプション(&O)...
40028	返信(&R)...
40031	メッセージの作成(&N)...\tCtrl+W
40048	設定(&O)...
40050	巡回チェック(&J)\tCtrl+J
40051	アドレス帳(&A)...
40069	上へ移動(&U)
40070	下へ移動(&W)
40071	開封済みにする(&K)\tCtrl+B
40072	未開封にする(&N)\tShift+Ctrl+B
40074	スレッド表示(&T)\tCtrl+T
40075	巡回実行(&G)\tCtrl+G
4910	使い方・オプション説明(&M)...
4911	更新履歴(&R)...
4912	更新を確認(&U)...
4913	起動時に更新を確認(&T)
4921	IMAPフォルダーの表示設定(&F)...
4932	IMAPフォルダーの通知設定(&N)...
42002	アカウントツリー
42003	本文プレビュー
42004	プレビューを右側に配置
42005	一覧・ツリーのフォント...
42006	本文のフォント...
42007	アイコンのみ
42008	アイコン＋文字
42009	メニュー・ツールバーのフォント...
42010	ステータスバーのフォント...
42016	受信日時順
42017	メールの保存形式...
"""
for row in table.splitlines():
    number, text = row.split("\t", 1)
    text = text.replace("\\t", "\t")
    if items.get(int(number)) != text:
        print("%s: %r, expected %r" % (number, items.get(int(number)), text))
PY
)
[ -z "$missing" ] && ok "menus: every command's text" || fail "menus: $missing"
has "menus: the pop-ups of the menu bar" \
  "ファイル(&F) アカウント(&T) 送受信(&S) メール(&M) 表示(&V) ヘルプ(&H)" \
  "$(python3 -c 'import json,sys; print(" ".join(json.loads(l)["text"] for l in open(sys.argv[1], encoding="utf-8") if json.loads(l).get("depth") == 0))' "$work/menus.json")"
has "menu-state: exit is enabled" '{"id":40002,"text":"終了(&Q)","enabled":true' "$(drive menu-state 40002)"

# Single instance: a second start without arguments restores the minimised first one and
# ends.
drive message WM_SYSCOMMAND 0xF020 0  # SC_MINIMIZE
sleep 1
has "the first instance is minimised" '"minimized":true' "$(drive windows | grep VelmoCustomMainWndClass)"
first_pid=$gui_pid
gui_start "$home/VelmoP64.exe"
gui_wait_exit 30
has "second instance ends at once with 0" "exit 0" "exit $gui_exit"
gui_pid=$first_pid
# The restore is posted; on a busy machine it may take a moment to arrive.
for _ in $(seq 1 20); do
  out=$(drive windows | grep VelmoCustomMainWndClass)
  grep -q '"minimized":false' <<<"$out" && break
  sleep 0.5
done
has "one main window after the second start" "1" "$(grep -c . <<<"$out")"
has "the second start restored the first" '"visible":true,"minimized":false' "$out"

shot=$(gui_screenshot frame) && ok "screenshot saved: $shot" || fail "screenshot: $(drive_error)"

drive message WM_CLOSE 0 0 || fail "WM_CLOSE could not be posted: $(drive_error)"
gui_wait_exit 30
has "WM_CLOSE ends the program with exit code 0" "exit 0" "exit $gui_exit"

# First run: one empty account besides the two fixed boxes, and the settings saved.
[ -f "$home/Velmo.ini" ] && ok "first run saved Velmo.ini" || fail "first run: no Velmo.ini"
boxes=$("$VELMO_WINE_RUN" "$VELMO_BIN/velmo-tool.exe" --home "$(winpath "$home")" boxes 2>&1)
has "first run: one account" '{"index":2,"name":"","file":"MailBox0.dat"' "$boxes"
lacks "first run: only one account" '"index":3' "$boxes"

# The same program in a Wine desktop, which draws the frame: title bar buttons, icon.
gui_start_in_desktop VelmoFrame "$home/VelmoP64.exe"
if gui_wait_main 60 >/dev/null; then
  sleep 2  # the frame is painted after the window appears
  shot=$(gui_screenshot frame-desktop) && ok "framed screenshot saved: $shot" ||
    fail "framed screenshot: $(drive_error)"
  drive message WM_CLOSE 0 0
  gui_wait_exit 30
else
  fail "no main window in the Wine desktop: $(drive_error)"
fi

# The same at 200 % display scale (the scale lives in the prefix; it is put back at 100 %).
# A stored size of 500 x 340 (96-DPI units) opens as 1000 x 680 pixels.
python3 - "$home/Velmo.ini" <<'PY' || fail "the window size could not be stored"
import re, sys
text = open(sys.argv[1], encoding="utf-16").read()
for key, value in (("left", 0), ("top", 0), ("right", 500), ("bottom", 340)):
    text, count = re.subn(r"(?m)^%s=.*$" % key, "%s=%d" % (key, value), text)
    assert count == 1, key
open(sys.argv[1], "w", encoding="utf-16").write(text)
PY
gui_set_dpi 192 || fail "the display scale could not be set"
trap 'gui_set_dpi 96; gui_cleanup' EXIT
gui_start_in_desktop VelmoFrame200 "$home/VelmoP64.exe"
if out=$(gui_wait_main 60); then
  sleep 2
  shot=$(gui_screenshot frame-desktop-200) && ok "200 % screenshot saved: $shot" ||
    fail "200 % screenshot: $(drive_error)"
  has "200 %: the stored size opens at twice its pixels" '"rect":[0,0,1000,680]' \
    "$(drive windows | grep VelmoCustomMainWndClass)"
  drive message WM_CLOSE 0 0
  gui_wait_exit 30
else
  fail "no main window at 200 %: $(drive_error)"
fi
gui_set_dpi 96
finish
