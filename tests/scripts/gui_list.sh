#!/usr/bin/env bash
# The mail list, the tree and the layout of the real program on real mail: two POP3
# accounts of the test Dovecot filled by velmo-tool's check (one with whole messages, one
# with the first lines only) from a few hundred generated messages, a save box filled by
# the list's copy command and a send box filled by velmo-tool queue. The rows show what
# our parser and Python's email read; clicks on the headers sort by every column both ways
# and the order survives a restart; mark commands show their icons and are kept at exit;
# the tree, Alt+Up/Down and a dragged account switch and reorder the boxes; the preview
# shows the focused message; the layout toggles and column widths survive a restart.
# Screenshots at 100 % and 200 % go to gui-artefacts/list*.png.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/mail_servers.bash" VELMO_TEST_POP3_PORT
rm -rf "$work"
source "$(dirname "${BASH_SOURCE[0]}")/lib/gui.sh"
lib=$(dirname "${BASH_SOURCE[0]}")/lib
check() { python3 "$lib/list_check.py" "$@"; }

# --- the mail ---------------------------------------------------------------------------
add_user glista
add_user glistb
servers=$VELMO_TEST_SERVERS_DIR/mail
python3 "$lib/list_mail.py" "$servers/glista/Maildir" a 150 1 &&
  python3 "$lib/list_mail.py" "$servers/glistb/Maildir" b 110 2 || fail "generating the mail"
mkdir -p "$work/eml"
mv "$servers"/glista/eml/* "$servers"/glistb/eml/* "$work/eml/"
rmdir "$servers/glista/eml" "$servers/glistb/eml"
chown -R nobody:nogroup "$servers/glista" "$servers/glistb"

home=$work/home
gui_home "$home"
{
  printf '[GENERAL]\nMailBoxCnt=2\nListDownload=1\nLvAutoSort=0\nSaveMsg=0\nQHeaderMask=3\n'
  printf '[MAILBOX-0]\nName="受信A"\nServer="localhost"\nPort=%s\nUser="glista"\n' "$VELMO_TEST_POP3_PORT"
  printf 'MailAddress="glista@velmo.test"\n'
  printf '[MAILBOX-1]\nName="受信B"\nServer="localhost"\nPort=%s\nUser="glistb"\n' "$VELMO_TEST_POP3_PORT"
  printf 'MailAddress="glistb@velmo.test"\n'
} | sed 's/$/\r/' | iconv -f UTF-8 -t UTF-16LE | { printf '\xff\xfe'; cat; } >"$home/Velmo.ini"
# One GENERAL key of the settings file changed in place (UTF-16, as the program wrote it).
set_key() {  # key value
  python3 - "$home/Velmo.ini" "$1" "$2" <<'PY'
import re, sys
path, key, value = sys.argv[1:]
text = open(path, "rb").read().decode("utf-16")
line = "%s=%s" % (key, value)
if re.search(r"(?m)^%s=" % re.escape(key), text):
    text = re.sub(r"(?m)^%s=[^\r\n]*" % re.escape(key), line, text)
else:
    text = text.replace("[GENERAL]\r\n", "[GENERAL]\r\n" + line + "\r\n", 1)
open(path, "wb").write(text.encode("utf-16"))
PY
}
get_key() {  # key
  python3 - "$home/Velmo.ini" "$1" <<'PY'
import re, sys
text = open(sys.argv[1], "rb").read().decode("utf-16")
m = re.search(r"(?m)^%s=([^\r\n]*)" % re.escape(sys.argv[2]), text)
print(m.group(1) if m else "")
PY
}
password "$home" 受信A glista-pass
password "$home" 受信B glistb-pass
run "account A: whole messages" 0 "受信A: new 150" "$home" check 受信A
set_key ListDownload 0
run "account B: headers and first lines" 0 "受信B: new 110" "$home" check 受信B
for n in 1 2 3; do
  printf '送信テスト %d の本文です。\n' "$n" |
    tool "$home" queue --account 受信A --to "宛先 $n <to$n@velmo.test>" --subject "送信予定 $n" \
      >/dev/null || fail "queue $n"
done
printf 'ASCII only\n' | tool "$home" queue --account 受信B --to "bob@velmo.test" --subject "" \
  >/dev/null || fail "queue without subject"

start() {
  gui_start "$home/VelmoP64.exe"
  gui_wait_main 60 >/dev/null || { fail "the main window did not appear: $(drive_error)"; finish; }
  sleep 1
}
stop() {
  drive message WM_CLOSE 0 0 || fail "WM_CLOSE: $(drive_error)"
  gui_wait_exit 60 || fail "the program did not end"
}
selected_node() { drive tree | grep '"selected":true' | python3 -c 'import json,sys; print(json.load(sys.stdin)["text"])'; }
show_box() {  # tree text
  drive click-tree "$1" || fail "click on $1: $(drive_error)"
  for _ in $(seq 1 30); do
    case "$(selected_node)" in "$1"*) break ;; esac
    sleep 0.2
  done
  sleep 0.5
}
rows_file() { drive list-rows --header >"$work/$1.rows" || fail "list-rows: $(drive_error)"; }
items_file() { tool "$home" list "$1" >"$work/$2.items" 2>"$work/stderr" || fail "list $1: $(cat "$work/stderr")"; }
expect_check() {  # name check-args...
  local name=$1 out
  shift
  if out=$(check "$@" 2>&1); then ok "$name"; else fail "$name: $out"; fi
}

# --- 1. every column of every row, in box order -----------------------------------------
start
show_box 受信B
# The save box gets the first twenty rows of B (header-only copies) through Ctrl+C.
drive keys main "{TAB}{HOME}" || fail "keys: $(drive_error)"
for _ in $(seq 1 19); do drive keys main "+{DOWN}"; done
drive command 40025
sleep 1
has "the save box holds the copies" '"text":"[保存箱] (20)"' "$(drive tree)"
drive command 40002
gui_wait_exit 60 || fail "exit after the copy"
items_file 受信A A
items_file 受信B B
items_file 0 save
items_file 1 send
has "send box: four queued" "4" "$(grep -c . "$work/send.items")"

start
for box in "受信A:A:account" "受信B:B:account" "[保存箱]:save:save" "[送信箱]:send:send"; do
  IFS=: read -r node name kind <<<"$box"
  show_box "$node"
  rows_file "$name"
  if [ "$kind" = account ]; then
    expect_check "$node: rows show the box, as our parser and Python's email read it" \
      rows "$work/$name.rows" "$work/$name.items" "$kind" "$work/eml"
  else
    expect_check "$node: rows show the box" rows "$work/$name.rows" "$work/$name.items" "$kind"
  fi
done
has "the save box opens on its last row" '"index":19,' "$(grep '"focused":true' "$work/save.rows")"
has "an account opens on its first unread message" '"index":0,' "$(grep '"focused":true' "$work/A.rows")"
has "header-only rows of B are dimmed" '"cut":true' "$(cat "$work/B.rows")"
has "rows with attachments carry the paperclip" '"state_image":1' "$(cat "$work/A.rows")"

# --- 2. sorting by each column through the header, both ways ----------------------------
show_box 受信A
check texts "$work/A.items" account >"$work/A.texts"
drive collate <"$work/A.texts" >"$work/A.ranks" || fail "collate: $(drive_error)"
for column in 0 1 2 3 4; do
  for key in $((column + 1)) $((-column - 1)); do
    drive click-header "$column" || fail "click-header $column: $(drive_error)"
    rows_file sorted
    expect_check "header click: key $key" order "$work/sorted.rows" "$work/A.items" account \
      "$work/A.ranks" "$key"
  done
done
# Icon order (40021) goes up first, then down; arrival (42016) newest first, then oldest.
for key in 102 -102; do
  drive command 40021
  sleep 0.5
  rows_file sorted
  expect_check "icon order: key $key" order "$work/sorted.rows" "$work/A.items" account \
    "$work/A.ranks" "$key"
done
for key in -5 5; do
  drive command 42016
  sleep 0.5
  rows_file sorted
  expect_check "arrival command: key $key" order "$work/sorted.rows" "$work/A.items" account \
    "$work/A.ranks" "$key"
done
# The thread view: velmo-tool's thread order of the same messages, replies indented.
files=$(python3 -c '
import json, sys
for line in open(sys.argv[1], encoding="utf-8"):
    print(json.loads(line)["MessageId"].strip("<>").split("@")[0] + ".eml")' "$work/A.items")
# shellcheck disable=SC2086
(cd "$work/eml" && "$VELMO_WINE_RUN" "$tool_exe" thread $files >"$work/A.threads") ||
  fail "velmo-tool thread"
drive command 40074
sleep 0.5
rows_file threads
expect_check "thread view: thread order and indents" threads "$work/threads.rows" "$work/A.items" \
  "$work/A.threads"
has "thread view: the menu check" '"checked":true' "$(drive menu-state 40074)"
drive click-header 3  # size ascending, kept for the restart
has "a header click ends the thread view" '"checked":false' "$(drive menu-state 40074)"
show_box "[送信箱]"
check texts "$work/send.items" send >"$work/send.texts"
drive collate <"$work/send.texts" >"$work/send.ranks"
drive click-header 1
rows_file sorted
expect_check "send box: sorted by recipient" order "$work/sorted.rows" "$work/send.items" send \
  "$work/send.ranks" 2
drive click-header 3
show_box 受信A
stop
has "the sort is kept: LvSortItem" "4" "$(get_key LvSortItem)"
has "the sort is kept: LvAutoSort" "2" "$(get_key LvAutoSort)"

start
show_box 受信B
rows_file sorted
check texts "$work/B.items" account >"$work/B.texts"
drive collate <"$work/B.texts" >"$work/B.ranks"
expect_check "after a restart every box opens sorted by size" order "$work/sorted.rows" \
  "$work/B.items" account "$work/B.ranks" 4

# --- 3. marks by command: icons, dimming, kept at exit ----------------------------------
# Back to box order for the row numbers below.
stop
set_key LvAutoSort 0
start
show_box 受信A
rows_at() { drive list-rows | sed -n "$(($1 + 1))p"; }
drive keys main "{TAB}{HOME}"
drive command 40006  # receive mark on row 0
drive keys main "{DOWN}"
drive command 40007  # delete mark on row 1
drive keys main "{DOWN}"
drive command 40071  # read on row 2
drive keys main "{DOWN}"
drive command 40006
drive command 40009  # unmarked again on row 3
sleep 0.5
has "receive mark: icon 3" '"image":3' "$(rows_at 0)"
has "delete mark: icon 4" '"image":4' "$(rows_at 1)"
has "read: icon 2" '"image":2' "$(rows_at 2)"
has "unmarked: unread icon again" '"image":1' "$(rows_at 3)"
show_box 受信B
drive keys main "{TAB}{HOME}"
has "a header-only row is dimmed" '"cut":true' "$(rows_at 0)"
drive command 40006
sleep 0.5
has "its receive mark lifts the dimming" '"image":3,"selected":true,"focused":true,"cut":false' "$(rows_at 0)"
drive keys main "{DOWN}"
drive command 40017  # toggle: marked
drive command 40017  # toggle: back, dimmed again
sleep 0.5
has "toggled twice: unread and dimmed" '"image":1,"selected":true,"focused":true,"cut":true' "$(rows_at 1)"
stop
items_file 受信A A
items_file 受信B B
marks=$(python3 -c '
import json, sys
a = [json.loads(l) for l in open(sys.argv[1], encoding="utf-8")]
b = [json.loads(l) for l in open(sys.argv[2], encoding="utf-8")]
print([i["Mark"] for i in a[:4]], a[2]["Status"], [i["Mark"] for i in b[:2]])' "$work/A.items" "$work/B.items")
has "marks kept at exit" "[3, 4, 2, 1] 2 [3, 1]" "$marks"

# --- 4. switching boxes, dragging an account, the tree's menu from the keyboard ---------
start
show_box 受信A
drive keys main "%{DOWN}"
sleep 0.5
has "Alt+Down: the next box" "受信B (110)" "$(selected_node)"
has "the list follows" "110" "$(drive list-rows | grep -c .)"
drive keys main "%{UP}%{UP}"
sleep 0.5
has "Alt+Up twice: the send box" "[送信箱] (4)" "$(selected_node)"
has "the send box's second column" '"受取人"' "$(drive list-rows --header | head -1)"
show_box 受信A
# The tree's context menu from the keyboard: the account pop-up opens on the selected node.
drive click-tree 受信A
drive keys main "+{F10}"
sleep 0.5
has "Shift+F10 in the tree opens a menu" '"class":"#32768"' "$(drive windows --visible)"
drive keys main "{ESC}"
drive drag-tree 受信B 受信A --before || fail "drag: $(drive_error)"
sleep 1
order=$(drive tree | python3 -c '
import json, sys
print(" ".join(json.loads(l)["text"] for l in sys.stdin if json.loads(l)["depth"] == 1))')
has "the dragged account stands first in the tree" "受信B (110) 受信A (150)" "$order"
stop
boxes=$(tool "$home" boxes)
has "the settings keep the new order" '{"index":2,"name":"受信B","file":"MailBox1.dat"' "$boxes"

# --- 5. the preview shows the focused message ------------------------------------------
start
show_box 受信A
drive keys main "{TAB}{HOME}"
sleep 1
preview=$(drive get-text main 2201 | tr -d '\r')
first=$(python3 -c '
import json, sys
item = json.loads(open(sys.argv[1], encoding="utf-8").readline())
print(item["MessageId"].strip("<>").split("@")[0])' "$work/A.items")
shown=$(tool "$home" show "$(winpath "$work/eml/$first.eml")" |
  python3 -c 'import json,sys; print(json.load(sys.stdin)["text"].replace("\r", ""))')
subject=$(head -1 "$work/A.items" | python3 -c 'import json,sys; print(json.load(sys.stdin).get("Subject", ""))')
has "preview: the subject line" "Subject: $subject" "$preview"
has "preview: the displayed text" "$(head -3 <<<"$shown")" "$preview"
lacks "preview: no To line with QHeaderMask 3" "To: " "$preview"
show_box 受信B
drive keys main "{TAB}{HOME}"
sleep 1
has "preview of a partly received message: the notice" "［部分受信］本文が途中までの場合があります。" \
  "$(drive get-text main 2201)"

# A downloaded message with attachments: the two buttons beside "HTMLで表示".
show_box 受信A
row=$(drive list-rows | python3 -c '
import json, sys
print(next(r["index"] for r in map(json.loads, sys.stdin) if r["state_image"] == 1))')
keys="{HOME}"
for _ in $(seq 1 "$row"); do keys="$keys{DOWN}"; done
drive keys main "{TAB}$keys"
sleep 1
has "attachment buttons shown" '"visible":true' "$(drive control main 42011)"
has "the first one" "添付を保存" "$(drive get-text main 42011)"
has "the second one" "すべて保存" "$(drive get-text main 42012)"

# Removing a row asks first and takes the item out of the box.
drive keys main "{END}"
drive command 40018
if drive wait-window '#32770' --title 削除 --timeout 10 >/dev/null; then
  has "remove: the question" "1 件のメールを一覧から削除してもよろしいですか？" "$(drive windows --visible)"
  drive press 削除 はい || fail "remove: $(drive_error)"
else
  fail "remove: no question"
fi
sleep 0.5
has "remove: one row less" "149" "$(drive list-rows | grep -c .)"

# The splitters follow the mouse; the list's share stops at 80 %, the tree at half the window.
drive drag-control main 2205 0 2000 || fail "drag the preview splitter: $(drive_error)"
drive drag-control main 2204 2000 0 || fail "drag the tree splitter: $(drive_error)"
client_width=$(drive control main 402 | python3 -c 'import json,sys; print(json.load(sys.stdin)["rect"][2])')

# --- 6. layout: tree off, preview right; column widths; kept over a restart -------------
drive command 42002  # tree off
drive command 42004  # preview right
sleep 0.5
list=$(drive control main 401)
drive message 0x101E 1 180 --window "$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["hwnd"])' "$list")" --send >/dev/null
layout() {  # tree list text drop-down
  local t l p d
  t=$(drive control main 2200)
  l=$(drive control main 401)
  p=$(drive control main 2201)
  d=$(drive control main 400)
  python3 - "$t" "$l" "$p" "$d" <<'PY'
import json, sys
t, l, p, d = (json.loads(a) for a in sys.argv[1:])
print("tree", "shown" if t["visible"] else "hidden", "dropdown", "shown" if d["visible"] else "hidden",
      "list-x", l["rect"][0], "preview", "right" if p["rect"][0] >= l["rect"][0] + l["rect"][2] else "below")
PY
}
has "tree off, preview right" "tree hidden dropdown shown list-x 0 preview right" "$(layout)"
shot=$(gui_screenshot list-right) || fail "screenshot: $(drive_error)"
stop
has "QTree kept" "0" "$(get_key QTree)"
has "QPreviewRight kept" "1" "$(get_key QPreviewRight)"
has "the sender column's width kept" "180" "$(get_key LvColSize-1)"
has "the list's share kept at its limit" "80" "$(get_key QListPercent)"
has "the tree's width kept at half the window" "$((client_width / 2))" "$(get_key QTreeWidth)"
items_file 受信A A
has "the removed item left the box" "149" "$(grep -c . "$work/A.items")"
start
has "after a restart: tree off, preview right" "tree hidden dropdown shown list-x 0 preview right" "$(layout)"
list=$(drive control main 401)
has "after a restart: the width" "180" \
  "$(drive message 0x101D 1 0 --window "$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["hwnd"])' "$list")" --send)"
drive command 42002
drive command 42004
sleep 0.5
has "tree on, preview below again" "tree shown dropdown hidden list-x" "$(layout)"
has "preview below" "preview below" "$(layout)"
stop

# --- 7. new mail from the program's own check; pictures at 100 % and 200 % --------------
python3 "$lib/list_mail.py" "$servers/glista/Maildir" c 3 7 || fail "more mail"
rm -rf "$servers/glista/eml"
chown -R nobody:nogroup "$servers/glista"
set_key LvAutoSort 2  # every box sorted by the remembered key (size)
start
show_box 受信A
drive command 40001
for _ in $(seq 1 100); do
  [ "$(drive list-rows | grep -c .)" = 152 ] && drive menu-state 40016 | grep -q '"enabled":false' && break
  sleep 0.3
done
rows_file new
has "the check adds three rows" "152" "$(grep -c '"index"' "$work/new.rows")"
has "new rows carry the new-mail overlay" "3" "$(grep -c '"overlay":1' "$work/new.rows")"
shot=$(gui_screenshot list) && ok "screenshot: $shot" || fail "screenshot: $(drive_error)"
stop
items_file 受信A A
check texts "$work/A.items" account >"$work/A.texts"
"$VELMO_WINE_RUN" "$drive_exe" collate <"$work/A.texts" >"$work/A.ranks"
expect_check "the end of the run sorted the list again by size" order "$work/new.rows" \
  "$work/A.items" account "$work/A.ranks" 4
set_dpi() {
  "$VELMO_WINE_RUN" reg.exe add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f \
    >/dev/null 2>&1
}
trap 'set_dpi 96; gui_cleanup' EXIT
set_dpi 192
set_key right 620
set_key bottom 390
start
show_box 受信A
shot=$(gui_screenshot list-200) && ok "screenshot at 200 %: $shot" || fail "screenshot: $(drive_error)"
rows_file dpi
has "at 200 % the rows are the same" "152" "$(($(grep -c . "$work/dpi.rows") - 1))"
stop
set_dpi 96
finish
