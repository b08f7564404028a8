#!/usr/bin/env bash
# The enabled state of the main window's commands in the real program, menu bar and
# toolbar, against the rules of the command table: the save box, the send box and two POP3
# accounts, with and without a selection, idle and busy (a check or an execute held open by
# a server that accepts and never greets), the shown box being the busy one or not.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/gui.sh"

standin=$work/standin
mkdir -p "$standin"
python3 "$VELMO_TESTS/scripts/lib/pop3_standin.py" "$standin" 3 >"$work/standin.log" 2>&1 &
gui_pids+=("$!")
disown  # ended by the clean-up, without a job report
for _ in $(seq 1 50); do [ -f "$standin/port" ] && break; sleep 0.1; done
port=$(cat "$standin/port")

home=$work/home
gui_home "$home"
{
  echo "[GENERAL]"
  echo "MailBoxCnt=2"
  echo "ShowTrayIcon=0"
  for i in 0 1; do
    echo "[MAILBOX-$i]"
    echo "Name=\"acct$i\""
    echo "Server=\"localhost\""
    echo "Port=$port"
    echo "User=\"frame\""
  done
} >"$home/settings.txt"
{ printf '\xff\xfe'; iconv -f UTF-8 -t UTF-16LE "$home/settings.txt"; } >"$home/Velmo.ini"
tool() { "$VELMO_WINE_RUN" "$VELMO_BIN/velmo-tool.exe" --home "$(winpath "$home")" "$@"; }
for name in acct0 acct1; do
  printf '%s\n' frame-pass | tool set-password "$name" pop >/dev/null || fail "set-password $name"
done
has "both accounts get the stand-in's mail" "acct0: new 3
acct1: new 3" "$(tool check 2>&1)"
printf '%s\n' "本文" | tool queue --account acct0 --to "bob@example.jp" --subject "送信待ち" >/dev/null ||
  fail "queue"

gui_start "$home/VelmoP64.exe"
gui_wait_main 60 >/dev/null || { fail "the main window did not appear: $(drive_error)"; finish; }

# The command's enabled state from the rules, for the shown box S, n selected items, the
# list's row count, idle or busy with the session box B and whether the run executes.
rules=$(
  cat <<'PY'
import json, sys
state = json.loads(sys.argv[1])
S, n, rows, idle, B, ex = (state[k] for k in ("S", "n", "rows", "idle", "B", "ex"))
accounts = 2
executed = S == B and ex
menu = {
    40048: S >= 2 and S != B, 40023: S >= 2 and S != B,
    40019: idle and S >= 2,
    40069: idle and S >= 2 and accounts >= 2, 40070: idle and S >= 2 and accounts >= 2,
    40005: n > 0, 40018: n > 0, 40028: n > 0,
    40001: idle and S >= 2, 40050: idle, 40075: idle,
    40008: idle and S != 0, 40016: not idle and S != 0,
    40006: n > 0 and S != 0 and not executed, 40009: n > 0 and S != 0 and not executed,
    40007: n > 0 and S >= 2 and not executed,
    40071: n > 0 and S != 1, 40072: n > 0 and S != 1,
    40025: n > 0 and S != 0,
}
toolbar = {
    40001: idle and S >= 2, 40050: idle, 40075: idle, 40008: idle and S != 0,
    40016: not idle, 40010: rows > 0,
}
for command in (40028, 40006, 40007, 40009, 40071, 40025):
    toolbar[command] = menu[command]
seen = {}
for line in open(sys.argv[2], encoding="utf-8"):
    item = json.loads(line)
    if "id" in item:
        seen[("menu", item["id"])] = item["enabled"]
for line in open(sys.argv[3], encoding="utf-8"):
    item = json.loads(line)
    seen[("toolbar", item["id"])] = item["enabled"]
for where, table in (("menu", menu), ("toolbar", toolbar)):
    for command, want in table.items():
        got = seen.get((where, command))
        if got != want:
            print("%s %d: %s, expected %s" % (where, command, got, want))
PY
)

# velmo-drive reads the menus and the toolbar from a thread of its own inside the program,
# while the program may be updating them after the last command; a CI run once saw such a
# read fail without a word. A second read after a pause is taken then.
read_twice() {  # what
  drive "$1" && return 0
  sleep 0.5
  drive "$1"
}
labels=("[保存箱]" "[送信箱]" "acct0" "acct1")
busy_box=-1
executing=false
check_state() {  # name expected-box
  local name=$1 label rows n idle=true
  label=$(drive get-text main 400)
  if [ "$label" != "${labels[$2]}" ]; then
    fail "$name: the shown box is [$label], expected [${labels[$2]}]"
    return
  fi
  drive list-rows >"$work/rows.json"
  rows=$(grep -c '"index"' "$work/rows.json")
  n=$(grep -c '"selected":true' "$work/rows.json")
  read_twice menus >"$work/menus.json" || fail "$name: menus: $(drive_error)"
  read_twice toolbar >"$work/toolbar.json" || fail "$name: toolbar: $(drive_error)"
  [ "$busy_box" -ge 0 ] && idle=false
  local state="{\"S\":$2,\"n\":$n,\"rows\":$rows,\"idle\":$idle,\"B\":$busy_box,\"ex\":$executing}"
  local wrong
  wrong=$(python3 -c "$rules" "$state" "$work/menus.json" "$work/toolbar.json" 2>&1)
  [ -z "$wrong" ] && ok "$name (S=$2 n=$n idle=$idle)" || fail "$name (S=$2 n=$n idle=$idle): $wrong"
}
# The three commands whose texts the send box changes, as the last check_state read them.
variant_texts() {
  python3 - "$work/menus.json" <<'PY'
import json, sys
texts = {}
for line in open(sys.argv[1], encoding="utf-8"):
    item = json.loads(line)
    if item.get("id") in (40028, 40006, 40025):
        texts[item["id"]] = item["text"]
print("|".join(texts.get(i, "?") for i in (40028, 40006, 40025)))
PY
}
account_texts='返信(&R)...|受信用にマーク(&M)	Ctrl+D|保存箱へコピー(&C)	Ctrl+C'
send_box_texts='送信情報(&R)...|送信用にマーク(&M)	Ctrl+D|コピーの作成(&C)	Ctrl+C'
toolbar_enabled() {  # id
  drive toolbar | grep -q "\"id\":$1,[^}]*\"enabled\":true"
}
wait_busy() {  # true|false [tries]
  local _
  for _ in $(seq 1 "${2:-60}"); do
    if toolbar_enabled 40016; then [ "$1" = true ] && return 0; else [ "$1" = false ] && return 0; fi
    sleep 0.25
  done
  return 1
}
# Commands are sent, not posted: the readers that follow are sent messages too, which the
# program would otherwise answer before a posted command still in its queue.
run() { drive message 0x0111 "$1" 0 --send >/dev/null || fail "command $1: $(drive_error)"; }

# Idle.
check_state "idle: account, as started" 2
has "an account's texts of reply, mark and copy" "$account_texts" "$(variant_texts)"
run 40010
check_state "idle: account, all selected" 2
run 40035
check_state "idle: send box, as shown" 1
has "the send box's texts of reply, mark and copy" "$send_box_texts" "$(variant_texts)"
run 40010
check_state "idle: send box, all selected" 1
run 40035
check_state "idle: empty save box" 0
has "the save box has an account's texts again" "$account_texts" "$(variant_texts)"
run 40036
run 40036
run 40010
drive command 40025  # posted: it asks first
drive wait-window '#32770' --title "コピー" --timeout 20 >/dev/null && drive press "コピー" "はい" ||
  fail "the copy to the save box was not confirmed: $(drive_error)"
for _ in $(seq 1 40); do
  drive windows --visible | grep -q '"title":"コピー"' || break
  sleep 0.25
done
run 40035
run 40035
run 40010
has "the save box holds the copies" "3" "$(drive list-rows | grep -c '"selected":true')"
check_state "idle: save box, all selected" 0
run 40036
run 40036
run 40036
run 40010
check_state "idle: second account, all selected" 3

# Busy checking the first account: its server accepts and stays silent.
touch "$standin/hold"
run 40035
run 40001
wait_busy true && ok "the check runs" || fail "the check did not start"
busy_box=2
check_state "checking: the checked account" 2
run 40010
check_state "checking: the checked account, all selected" 2
run 40035
run 40010
check_state "checking: send box, all selected" 1
run 40035
run 40010
check_state "checking: save box, all selected" 0
run 40036
run 40036
run 40036
check_state "checking: the other account" 3
run 40016
wait_busy false 20 && ok "stop ends the check" || fail "the check did not stop"
busy_box=-1
check_state "idle again after the stop" 3

# Busy executing the first account's marks: the marks of the shown busy box are locked.
run 40035
run 40010
run 40006
run 40008
wait_busy true && ok "the execute runs" || fail "the execute did not start"
busy_box=2
executing=true
check_state "executing: the executed account, all selected" 2
run 40036
run 40010
check_state "executing: the other account, all selected" 3
run 40035
run 40035
run 40035
run 40010
check_state "executing: save box, all selected" 0
run 40016
wait_busy false 20 && ok "stop ends the execute" || fail "the execute did not stop"
busy_box=-1
executing=false
check_state "idle after the execute's stop" 0

rm -f "$standin/hold"
drive command 40002
gui_wait_exit 30
has "the program ends with 0" "exit 0" "exit $gui_exit"
finish
