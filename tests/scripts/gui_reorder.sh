#!/usr/bin/env bash
# Moving the shown account in the program against the real Dovecot: the list stays on that
# account. After 40070 moves it below another, a check adds the new rows, two executed
# delete marks delete exactly those messages on the server and in the list, "一覧から削除"
# frees what it removes (the box after exit), and the save-box copy names the moved account.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/mail_servers.bash" VELMO_TEST_POP3_PORT
rm -rf "$work"
source "$(dirname "${BASH_SOURCE[0]}")/lib/gui.sh"

mail=$VELMO_TEST_SERVERS_DIR/mail
for u in gra grb; do add_user $u; done
$VELMO_TEST_SEED gra 2 --start 501 >/dev/null || fail "seeding gra"
$VELMO_TEST_SEED grb 1 --start 601 >/dev/null || fail "seeding grb"

account() {  # index name
  echo "[MAILBOX-$1]"
  echo "Name=\"$2\""
  echo "Server=\"localhost\""
  echo "Port=$VELMO_TEST_POP3_PORT"
  echo "User=\"$2\""
  echo "MailAddress=\"$2@velmo.test\""
}
wait_for() {  # seconds command...
  local i
  for ((i = 0; i < $1 * 5; i++)); do
    "${@:2}" && return 0
    sleep 0.2
  done
  return 1
}
run_over() { drive menu-state 40016 | grep -q '"enabled":false'; }
row_count() { [ "$(drive list-rows | grep -c '"index"')" = "$1" ]; }
titled() { drive windows | grep -F "\"title\":\"$1\"" | grep -q '"visible":true'; }
on_server() {  # user: the seed numbers left in the maildir, sorted
  grep -ho 'seed-[0-9]*@' "$mail/$1"/Maildir/new/* "$mail/$1"/Maildir/cur/* 2>/dev/null |
    tr -dc '0-9\n' | sort -n | tr '\n' ' '
}
server_holds() { [ "$(on_server "$1" | wc -w)" = "$2" ]; }
row_number() { drive list-rows | sed -n "$(($1 + 1))p" | grep -o ' [56][0-9][0-9]"' | tr -dc '0-9'; }
has_saved_copy() { drive tree | grep -qF '[保存箱] (1)'; }
marked() { [ "$(drive list-rows | grep -c '"image":4,')" = "$1" ]; }

dir=$work/home
gui_home "$dir"
{
  echo "[GENERAL]"
  echo "MailBoxCnt=2"
  account 0 gra
  account 1 grb
} >"$dir/settings.txt"
{ printf '\xff\xfe'; iconv -f UTF-8 -t UTF-16LE "$dir/settings.txt"; } >"$dir/Velmo.ini"
password "$dir" gra gra-pass
password "$dir" grb grb-pass

gui_start "$dir/VelmoP64.exe"
gui_wait_main 30 >/dev/null || { fail "the main window did not appear: $(drive_error)"; finish; }
drive command 40001
wait_for 60 row_count 2 || fail "gra's first check: $(drive list-rows)"
wait_for 60 run_over || fail "the first check did not end"

# gra goes below grb; the list still shows gra.
drive command 40070
sleep 0.5
order=$(drive tree | grep -o '"text":"[^"]*' | grep -o 'gr[ab]' | tr '\n' ' ')
has "the tree lists grb before gra" 'grb gra' "$order"
$VELMO_TEST_SEED gra 2 --start 503 >/dev/null || fail "seeding gra again"
drive command 40001
wait_for 60 row_count 4 && ok "after the move a check adds the new rows" ||
  fail "rows after the check: $(drive list-rows)"
wait_for 60 run_over || fail "the second check did not end"

first=$(row_number 0)
last=$(row_number 3)
[ -n "$first" ] && [ -n "$last" ] && [ "$first" != "$last" ] || fail "rows to mark: $(drive list-rows)"
drive message WM_SETFOCUS 0 0 --send >/dev/null
drive keys main "{HOME}"
drive command 40007
drive keys main "{END}"
drive command 40007
wait_for 5 marked 2 || fail "marks: $(drive list-rows)"
drive command 40008
wait_for 10 titled 実行 || fail "no question before deleting on the server: $(drive windows)"
drive press "title:実行" "はい" || fail "answering the delete question: $(drive_error)"
wait_for 60 server_holds gra 2
wait_for 60 run_over || fail "the execute did not end"
want=$(printf '%s\n' 501 502 503 504 | grep -vx "$first" | grep -vx "$last" | tr '\n' ' ')
has "exactly the two marked messages left the server" "$want" "$(on_server gra)"
wait_for 10 row_count 2 && ok "their rows left the list" || fail "rows after the execute: $(drive list-rows)"
lacks "no delete mark is left in the list" '"image":4,' "$(drive list-rows)"

# The save-box copy of the first row, then "一覧から削除" of the second.
kept=$(row_number 0)
removed=$(row_number 1)
drive keys main "{HOME}"
drive command 40025
wait_for 10 titled コピー || fail "no question before the copy: $(drive windows)"
drive press "title:コピー" "はい" || fail "answering the copy: $(drive_error)"
wait_for 5 has_saved_copy || fail "the tree after the copy: $(drive tree)"
drive keys main "{DOWN}"
drive command 40018
wait_for 10 titled 削除 || fail "no question before removing from the list: $(drive windows)"
drive press "title:削除" "はい" || fail "answering the removal: $(drive_error)"
wait_for 10 row_count 1 || fail "rows after the removal: $(drive list-rows)"
drive command 40002
gui_wait_exit 30 || fail "the program did not end"

save=$(tool "$dir" list 0)
has "the save-box copy names the moved account" '"BoxName":"gra"' "$save"
has "the copy is the row that was copied" "seed-$kept@" "$save"
gra=$(tool "$dir" list gra)
has "the removed message left the box" 1 "$(grep -c . <<<"$gra")"
lacks "it is not stored any more" "seed-$removed@" "$gra"
finish
