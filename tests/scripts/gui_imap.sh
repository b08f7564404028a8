#!/usr/bin/env bash
# The program itself with an IMAP account of the real Dovecot (IMAPS) beside a POP3 account:
# the cyclic check serves both, the IMAP folders (INBOX, another, one with a Japanese name)
# appear under the account in the tree, switching folders shows each folder's mail, and a
# header-only message gets its body on demand when it is shown.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/mail_servers.bash" VELMO_TEST_IMAPS_PORT
rm -rf "$work"
source "$(dirname "${BASH_SOURCE[0]}")/lib/gui.sh"

# Another client on the plain IMAP port seeds the folders.
other() {  # user folder numbers...
  python3 - "$VELMO_TEST_IMAP_PORT" "$VELMO_TESTS/servers" "$@" <<'PY'
import imaplib, sys
port, servers, user, folder = sys.argv[1:5]
sys.path.insert(0, servers)
import seed
m = imaplib.IMAP4('127.0.0.1', int(port))
m.login(user, user + '-pass')
quoted = '"%s"' % folder
if folder != 'INBOX':
    m.create(quoted)
for n in sys.argv[5:]:
    m.append(quoted, None, None, seed.message(int(n)).encode('ascii'))
m.logout()
PY
}

add_user gpop
add_user gimap
$VELMO_TEST_SEED gpop 2 --start 1 >/dev/null || fail "seeding gpop"
jp=日本語
other gimap INBOX 11 12 13 || fail "seeding INBOX"
other gimap Archive 21 22 || fail "seeding Archive"
other gimap '&ZeVnLIqe-' 31 || fail "seeding $jp"

dir=$work/home
gui_home "$dir"
{
  echo "[GENERAL]"
  echo "MailBoxCnt=2"
  echo "SocLog=1"
  echo "QPreview=1"
  echo "QTree=1"
  echo "[MAILBOX-0]"
  echo "Name=\"gpop\""
  echo "Server=\"localhost\""
  echo "Port=$VELMO_TEST_POP3_PORT"
  echo "User=\"gpop\""
  echo "[MAILBOX-1]"
  echo "Name=\"gimap\""
  echo "Server=\"localhost\""
  echo "Port=$VELMO_TEST_IMAPS_PORT"
  echo "User=\"gimap\""
  echo "ReceiveProtocol=1"
  echo "PopSSL=1"
  echo "PopSSLType=0"
  echo "PopSSLVerify=1"
  echo "ImapDays=0"
  echo "ReceiveCacheId=\"33333333333333333333333333333333\""
} >"$dir/settings.txt"
{ printf '\xff\xfe'; iconv -f UTF-8 -t UTF-16LE "$dir/settings.txt"; } >"$dir/Velmo.ini"
printf '%s\n' gpop-pass | tool "$dir" set-password gpop pop >/dev/null || fail "set-password gpop"
printf '%s\n' gimap-pass | tool "$dir" set-password gimap pop >/dev/null || fail "set-password gimap"

gui_start "$dir/VelmoP64.exe"
gui_wait_main 30 >/dev/null || { fail "the main window did not appear: $(drive_error)"; finish; }

# The tree as "depth text" lines (an unread account's "* " left out), a ">" before the
# selected node's text.
tree_lines() { drive tree | python3 -c '
import json, sys
for line in sys.stdin:
    node = json.loads(line)
    text = node["text"][2:] if node["text"].startswith("* ") else node["text"]
    print(node["depth"], (">" if node["selected"] else "") + text)'; }
rows_of() { drive list-rows | grep -c '"index"'; }
# Waits until the run ended (stop is offered no more). A posted command may not have started
# its run yet when this begins, so it first gives the run a few seconds to show itself.
wait_idle() {
  local i
  for i in $(seq 1 25); do
    drive menu-state 40016 | grep -q '"enabled":true' && break
    sleep 0.2
  done
  for i in $(seq 1 150); do
    drive menu-state 40016 | grep -q '"enabled":false' && return 0
    sleep 0.2
  done
  return 1
}
# A click on the tree node of that text, as a user would; waits until the tree shows it
# selected.
select_node() {  # text
  drive click-tree "$1" >/dev/null || return 1
  local i
  for i in $(seq 1 50); do
    tree_lines | grep -xF -- "2 >$1" >/dev/null && { sleep 0.5; return 0; }
    sleep 0.2
  done
  return 1
}
row_subjects() { drive list-rows | python3 -c '
import json, sys
print("|".join(json.loads(l)["columns"][0] for l in sys.stdin if l.startswith("{")))'; }
row_cut() {  # index
  drive list-rows | python3 -c '
import json, sys
rows = [json.loads(l) for l in sys.stdin if l.startswith("{")]
print(rows[int(sys.argv[1])]["cut"] if len(rows) > int(sys.argv[1]) else "none")' "$1"; }

# --- the cyclic check serves the POP3 and the IMAP account ---------------------------------
drive command 40050
for _ in $(seq 1 150); do
  tree_lines | grep -q "gimap (3)$" && break
  sleep 0.2
done
wait_idle || fail "the cyclic check did not end"
tree=$(tree_lines | paste -sd'|')
has "the POP3 account got its two messages" "gpop (2)" "$tree"
has "the IMAP account got its three messages" "1 gimap (3)" "$tree"
has "the IMAP folders appear under the account" "|2 INBOX|2 $jp|2 Archive|" "$tree|"

# --- switching folders shows each folder's mail --------------------------------------------
select_node INBOX || fail "INBOX could not be selected: $(tree_lines | paste -sd'|')"
has "INBOX shows its three messages" "請求書の送付について 11|週末の予定 12|テスト配信 13" "$(row_subjects)"
select_node "$jp" || fail "$jp could not be selected"
drive command 40001
wait_idle || fail "the check of $jp did not end"
has "the Japanese folder shows its message after its check" "請求書の送付について 31" "$(row_subjects)"
has "the status bar counts the folder" "表示 1/ サーバ 1" "$(drive status)"
select_node Archive || fail "Archive could not be selected"
drive command 40001
wait_idle || fail "the check of Archive did not end"
has "Archive shows its two messages" "請求書の送付について 21|週末の予定 22" "$(row_subjects)"
select_node INBOX || fail "INBOX could not be selected again"
has "INBOX shows its cached mail again without a check" \
  "請求書の送付について 11|週末の予定 12|テスト配信 13" "$(row_subjects)"
gui_screenshot gui-imap-folders >/dev/null

# --- bodies on demand: the preview fetches the focused message, the viewer the opened one -
for _ in $(seq 1 50); do
  [ "$(row_cut 0)" = False ] && break
  sleep 0.2
done
has "the focused header-only message got its body for the preview" "False" "$(row_cut 0)"
# With partial bodies of 32 KB the background channel fetches the next two rows ahead.
for _ in $(seq 1 50); do
  [ "$(row_cut 1)|$(row_cut 2)" = "False|False" ] && break
  sleep 0.2
done
has "the next two messages were fetched ahead" "False|False" "$(row_cut 1)|$(row_cut 2)"
drive command 42003 # preview off: only the viewer asks now
sleep 0.5
drive command 40010 >/dev/null
sleep 0.5
drive keys main "{END}"
sleep 1
drive keys main "{ENTER}"
viewer=$(drive wait-window VelmoCustomViewWndClass --timeout 20)
has "the viewer opens once the body arrived" "[3 件目]" "$viewer"
has "the viewer shows the fetched message" "テスト配信 13" "$(drive get-text class:VelmoCustomViewWndClass 2002)"
has "the viewer shows its body" "これはテストメールです" "$(drive get-text class:VelmoCustomViewWndClass 2003)"
has "its row is drawn with its body" "False" "$(row_cut 2)"
gui_screenshot gui-imap-viewer >/dev/null
drive command 42003

# --- 40019 on the IMAP account: the cache kept in a backup, the list fetched again ---------
drive message WM_CLOSE 0 0 --window class:VelmoCustomViewWndClass >/dev/null
sleep 1
has "40019 is offered as the IMAP rebuild" "IMAP一覧を取り直す（退避付き）(&I)" "$(drive menu-state 40019)"
drive command 40019
box=$(drive wait-window '#32770' --title "Velmo Plus" --timeout 20)
statics=$(drive windows --visible | grep '"#32770"')
has "the backup is named in the message" "IMAP-before-rebuild-" "$statics"
drive press "Velmo Plus" OK >/dev/null || fail "the message could not be closed: $(drive_error)"
wait_idle || fail "the check after the rebuild did not end"
for _ in $(seq 1 50); do
  [ "$(rows_of)" = 3 ] && break
  sleep 0.2
done
has "the list was fetched again from the server" "請求書の送付について 11|週末の予定 12|テスト配信 13" \
  "$(row_subjects)"
backup=$(ls "$dir" | grep '^IMAP-before-rebuild-[0-9a-f]\{32\}\.dat$')
[ -n "$backup" ] && ok "the old cache was kept as $backup" || fail "no backup file in $(ls "$dir")"

drive command 40002
gui_wait_exit 30 || fail "the program did not end"
log=$(python3 -c 'import sys; print(open(sys.argv[1], "rb").read().decode("utf-8", "replace"))' "$dir/Velmo.log")
has "the log holds the IMAP login, masked" "LOGIN \"gimap\" ****" "$log"
lacks "the log holds no password" "gimap-pass" "$log"
finish
