#!/usr/bin/env bash
# The receive and send cycle end to end in the program, against the real Dovecot and
# Postfix: three POP3 accounts (the middle one with a wrong password), the cyclic check
# while the window is hidden in the tray (CloseHide), the new-mail prompt and its "はい",
# the title's count of starred accounts, delete marks set in the list and executed (40008
# and 40075) against what stays on the server, a queued message sent from the send box, the
# tray restoring the window, the log, and the boxes read back after exit against Python's
# reading of the same messages. A second start without SocIgnoreError stops at the wrong
# password with the program's error box.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/mail_servers.bash" VELMO_TEST_POP3_PORT
rm -rf "$work"
source "$(dirname "${BASH_SOURCE[0]}")/lib/gui.sh"
[ -n "${VELMO_TEST_SUBMISSION_PORT:-}" ] || { fail "no submission port"; finish; }

mail=$VELMO_TEST_SERVERS_DIR/mail
for u in gca gcx gcb gcs; do add_user $u; done
$VELMO_TEST_SEED gca 4 --start 301 >/dev/null || fail "seeding gca"
$VELMO_TEST_SEED gcb 3 --start 401 >/dev/null || fail "seeding gcb"
# What the server holds before the program comes: Python reads the same files.
mkdir -p "$work/seeded"
cp "$mail"/gca/Maildir/new/* "$mail"/gcb/Maildir/new/* "$work/seeded/"

account() {  # index name [lines...]
  local index=$1 name=$2
  shift 2
  echo "[MAILBOX-$index]"
  echo "Name=\"$name\""
  echo "Server=\"localhost\""
  echo "Port=$VELMO_TEST_POP3_PORT"
  echo "User=\"$name\""
  echo "MailAddress=\"$name@velmo.test\""
  printf '%s\n' "$@"
}
write_ini() {  # dir
  { printf '\xff\xfe'; iconv -f UTF-8 -t UTF-16LE "$1/settings.txt"; } >"$1/Velmo.ini"
}
prompt_title='Velmo Plus Ver 1.2.8-2026.11.05-66'
wait_for() {  # seconds command...
  local i
  for ((i = 0; i < $1 * 5; i++)); do
    "${@:2}" && return 0
    sleep 0.2
  done
  return 1
}
run_over() { drive menu-state 40016 | grep -q '"enabled":false'; }
prompt_line() { drive windows | grep -F "\"title\":\"$prompt_title\""; }
prompt_shown() { prompt_line | grep -q '"visible":true'; }
titled() { drive windows | grep -F "\"title\":\"$1\"" | grep -q '"visible":true'; }
row_count() { [ "$(drive list-rows | grep -c '"index"')" = "$1" ]; }
main_line() { drive windows | grep -F '"class":"VelmoCustomMainWndClass"'; }
main_shown() { main_line | grep -q '"visible":true'; }
main_hidden() { main_line | grep -q '"visible":false'; }
on_server() {  # user: the seed numbers left in the maildir, sorted
  grep -ho 'seed-[0-9]*@' "$mail/$1"/Maildir/new/* "$mail/$1"/Maildir/cur/* 2>/dev/null |
    tr -dc '0-9\n' | sort -n | tr '\n' ' '
}
server_holds() { [ "$(on_server "$1" | wc -w)" = "$2" ]; }
# The seed number in the subject column of a list row.
row_number() { drive list-rows | sed -n "$(($1 + 1))p" | grep -o ' [34][0-9][0-9]"' | tr -dc '0-9'; }

# ---------------------------------------------------------------------------------------
# First start: errors of receive sessions are passed over.
dir=$work/home
gui_home "$dir"
{
  echo "[GENERAL]"
  echo "MailBoxCnt=3"
  echo "SocLog=1"
  echo "ShowTrayIcon=1"
  echo "CloseHide=1"
  echo "ShowNewMailMessgae=1"
  echo "SocIgnoreError=1"
  account 0 gca "SmtpServer=\"localhost\"" "SmtpPort=$VELMO_TEST_SUBMISSION_PORT" "SmtpSSL=1" \
    "SmtpSSLType=4" "SmtpSSLVerify=1" "SmtpAuth=1"
  account 1 gcx
  account 2 gcb
} >"$dir/settings.txt"
write_ini "$dir"
password "$dir" gca gca-pass
password "$dir" gcx wrong-pass
password "$dir" gcb gcb-pass
subject='見積書の送付 (第3版)'
printf '佐藤様\n\n見積書をお送りします。\nよろしくお願いいたします。\n' |
  tool "$dir" queue --account gca --to "受信 係 <gcs@velmo.test>" --subject "$subject" \
    --charset ISO-2022-JP --encoding 0 >/dev/null || fail "queue"

gui_start "$dir/VelmoP64.exe"
gui_wait_main 30 >/dev/null || { fail "the main window did not appear: $(drive_error)"; finish; }
has "the prompt exists hidden from the start" '"visible":false' "$(prompt_line)"

# Closing hides the window in the tray; the program runs on.
drive message WM_CLOSE 0 0
wait_for 10 main_hidden && ok "closing hides the window (CloseHide)" ||
  fail "the window after WM_CLOSE: $(main_line)"

drive command 40050
wait_for 60 prompt_shown && ok "the prompt comes after new mail while hidden" ||
  fail "no prompt: $(drive windows)"
wait_for 60 run_over || fail "the cyclic check did not end"
line=$(prompt_line)
gui_screenshot cycle-prompt >/dev/null || fail "screenshot: $(drive_error)"
has "the prompt asks" 'メールが到着しました。表示しますか？' "$line"
has "the prompt offers はい" '"text":"はい(&Y)"' "$line"
has "the prompt offers いいえ" '"text":"いいえ(&N)"' "$line"
has "the title counts the starred account" 'Velmo Plus - [未読アカウント: 1]' "$(main_line)"
lacks "no error box with SocIgnoreError" '"title":"エラー' "$(drive windows)"
tree=$(drive tree)
has "the other account is starred in the tree" '* gcb' "$tree"
lacks "the failing account is not starred" '* gcx' "$tree"

drive press "title:$prompt_title" "はい" || fail "pressing はい: $(drive_error)"
wait_for 10 main_shown && ok "はい shows the window again" || fail "after はい: $(main_line)"
has "the prompt is gone" '"visible":false' "$(prompt_line)"
has "the star stays until its account is selected" 'Velmo Plus - [未読アカウント: 1]' "$(main_line)"
rows=$(drive list-rows)
[ "$(grep -c '"index"' <<<"$rows")" = 4 ] && ok "the first account lists its four messages" ||
  fail "rows of gca: $rows"
[ "$(grep -c '"selected":true' <<<"$rows")" = 1 ] && ok "one new message is selected" ||
  fail "selection: $rows"

# Delete marks set in the list on the first and the last row, executed with 40008.
first=$(row_number 0)
last=$(row_number 3)
[ -n "$first" ] && [ -n "$last" ] && [ "$first" != "$last" ] || fail "rows to mark: $(drive list-rows)"
# The keys go to the list: the window's focus handling puts the focus there.
drive message WM_SETFOCUS 0 0 --send >/dev/null
drive keys main "{HOME}"
drive command 40007
drive keys main "{END}"
drive command 40007
marked() { [ "$(drive list-rows | grep -c '"image":4,')" = "$1" ]; }
wait_for 5 marked 2 && ok "two rows carry the delete mark" || fail "marks: $(drive list-rows)"
drive command 40008
wait_for 10 titled 実行 ||
  fail "no question before deleting on the server: $(drive windows)"
drive press "title:実行" "はい" || fail "answering the delete question: $(drive_error)"
# The run may not have started yet when the question is gone: the server tells.
wait_for 60 server_holds gca 2
wait_for 60 run_over || fail "the execute did not end"
want=$(printf '%s\n' 301 302 303 304 | grep -vx "$first" | grep -vx "$last" | tr '\n' ' ')
has "exactly the marked messages left the server (40008)" "$want" "$(on_server gca)"
[ "$(on_server gca | wc -w)" = 2 ] || fail "gca on the server: $(on_server gca)"

# The third account: one delete mark, executed by the cyclic execute (40075).
drive command 40036
drive command 40036
wait_for 10 row_count 3 ||
  fail "gcb's rows: $(drive list-rows)"
lacks "selecting the starred account takes its star away" '* gcb' "$(drive tree)"
main_line | grep -q '"title":"Velmo Plus"' && ok "the title no longer counts it" ||
  fail "title after selecting gcb: $(main_line)"
gone=$(row_number 1)
[ -n "$gone" ] || fail "the row to mark: $(drive list-rows)"
drive message WM_SETFOCUS 0 0 --send >/dev/null
drive keys main "{HOME}{DOWN}"
drive command 40007
wait_for 5 marked 1 || fail "the mark in gcb: $(drive list-rows)"
drive command 40075
wait_for 10 titled gcb ||
  fail "no question naming gcb: $(drive windows)"
drive press "title:gcb" "はい" || fail "answering the cyclic execute: $(drive_error)"
wait_for 60 server_holds gcb 2
wait_for 60 run_over || fail "the cyclic execute did not end"
want=$(printf '%s\n' 401 402 403 | grep -vx "$gone" | tr '\n' ' ')
has "exactly the marked message left the server (40075)" "$want" "$(on_server gcb)"
[ "$(on_server gcb | wc -w)" = 2 ] || fail "gcb on the server: $(on_server gcb)"

# The send box: 40008 sends the queued message through Postfix into Dovecot.
drive command 40035
drive command 40035
drive command 40035
send_box_shown() { drive status | grep -qF '表示 1 件'; }
wait_for 10 send_box_shown
has "the send box is shown" '表示 1 件' "$(drive status)"
drive command 40008
arrived() { grep -lq 'gca@velmo.test' "$mail"/gcs/Maildir/new/* 2>/dev/null; }
wait_for 60 arrived && ok "the queued message arrived in Dovecot" || fail "nothing for gcs"
wait_for 60 run_over || fail "the send did not end"
if python3 - "$subject" "$mail"/gcs/Maildir/new/* <<'PY'; then ok "Python reads the sent subject"; else fail "the sent subject"; fi
import email, email.policy, sys
msg = email.message_from_binary_file(open(sys.argv[2], 'rb'), policy=email.policy.default)
sys.exit(0 if str(msg['Subject']) == sys.argv[1] else 1)
PY

# The tray restores the hidden window.
drive message WM_CLOSE 0 0
wait_for 10 main_hidden || fail "hiding again: $(main_line)"
drive message WM_TRAY_NOTIFY 100 0x201
wait_for 10 main_shown && ok "a click on the tray icon restores the window" ||
  fail "after the tray click: $(main_line)"

drive command 40002
gui_wait_exit 30 || fail "the program did not end"

# The boxes after exit, against Python's reading of the seeded messages.
for user in gca gcb; do
  tool "$dir" list "$user" >"$work/$user.json" 2>"$work/list.err" || fail "list $user: $(cat "$work/list.err")"
done
if python3 - "$work" "$first" "$last" "$gone" <<'PY'; then ok "every box holds the server's messages with Python's subjects"; else fail "the boxes after exit"; fi
import email, email.policy, glob, json, os, re, sys
work, first, last, gone = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
seeded = {}
for path in glob.glob(os.path.join(work, 'seeded', '*')):
    msg = email.message_from_binary_file(open(path, 'rb'), policy=email.policy.default)
    number = int(re.search(r'seed-(\d+)@', msg['Message-ID']).group(1))
    seeded[number] = str(msg['Subject'])
def subjects(user):
    items = [json.loads(l) for l in open(os.path.join(work, user + '.json'), encoding='utf-8') if l.strip()]
    return sorted(item.get('Subject', '') for item in items)
want_a = sorted(seeded[n] for n in (301, 302, 303, 304) if n not in (first, last))
want_b = sorted(seeded[n] for n in (401, 402, 403) if n != gone)
ok = subjects('gca') == want_a and subjects('gcb') == want_b
if not ok:
    print(subjects('gca'), want_a, subjects('gcb'), want_b, file=sys.stderr)
sys.exit(0 if ok else 1)
PY

has "the sent message stays in the send box marked sent" '"Status":5' "$(tool "$dir" list 1)"

log=$(iconv -f UTF-8 -t UTF-8 "$dir/Velmo.log" 2>&1)
has "the log holds a check's session header" ' (recv)' "$log"
has "the log holds an execute's session header" ' (exec)' "$log"
has "the log holds the send's session header" ' (send)' "$log"
has "the log masks the password" 'PASS ****' "$log"
has "the log names the failing account" '[gcx] ' "$log"
has "the log holds the error that was passed over" 'ユーザ名かパスワードが間違っています' "$log"
for secret in gca-pass gcb-pass wrong-pass; do
  lacks "no password in the log ($secret)" "$secret" "$log"
done

# ---------------------------------------------------------------------------------------
# Second start, errors not passed over: the run stops at the wrong password with the
# program's error box, and the account after it is not checked.
$VELMO_TEST_SEED gcb 1 --start 450 >/dev/null || fail "seeding gcb again"
dir2=$work/home2
gui_home "$dir2"
{
  echo "[GENERAL]"
  echo "MailBoxCnt=2"
  echo "SocLog=1"
  account 0 gcx
  account 1 gcb
} >"$dir2/settings.txt"
write_ini "$dir2"
password "$dir2" gcx wrong-pass
password "$dir2" gcb gcb-pass
gui_start "$dir2/VelmoP64.exe"
gui_wait_main 30 >/dev/null || { fail "the second start: $(drive_error)"; finish; }
drive command 40050
wait_for 60 titled "エラー - gcx" && ok "the wrong password shows the error box naming the account" ||
  fail "no error box: $(drive windows)"
has "the box carries the server's refusal" 'ユーザ名かパスワードが間違っています\n\n-ERR' \
  "$(drive windows | grep -F 'エラー - gcx')"
drive press "title:エラー - gcx" "OK" || fail "closing the error box: $(drive_error)"
wait_for 30 run_over || fail "the stopped run did not end"
drive command 40036
sleep 1
row_count 0 && ok "the run stopped: the account after the failing one was not checked" ||
  fail "gcb rows: $(drive list-rows)"
drive command 40002
gui_wait_exit 30 || fail "the second program did not end"
finish
