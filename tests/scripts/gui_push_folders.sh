#!/usr/bin/env bash
# The program itself with an IMAP account of the real Dovecot, ImapPushMode=2 and a notify
# folder with a Japanese name that the account does not show: a message another client
# appends there is downloaded into that folder's cache by itself, the shown list stays as it
# was, and the tree marks the folder. ImapLazyBody=0 keeps the preview channel closed, so
# that the two connections go to the INBOX and folder watchers. Then dialog 4922 in both
# forms: the settings file and the tree follow what it chooses.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/mail_servers.bash" VELMO_TEST_IMAPS_PORT
rm -rf "$work"
source "$(dirname "${BASH_SOURCE[0]}")/lib/gui.sh"

imap() {  # user action folder [n]: create a folder or append message n, over modified UTF-7
  python3 - "$VELMO_TEST_IMAP_PORT" "$VELMO_TESTS/servers" "$@" <<'PY'
import base64, imaplib, sys
port, servers, user, action, folder = sys.argv[1:6]
sys.path.insert(0, servers)
import seed
def mutf7(text):
    out, wide = '', ''
    def flush():
        return '&' + base64.b64encode(wide.encode('utf-16-be')).decode().rstrip('=').replace('/', ',') + '-'
    for ch in text:
        if 0x20 <= ord(ch) <= 0x7e:
            if wide:
                out, wide = out + flush(), ''
            out += '&-' if ch == '&' else ch
        else:
            wide += ch
    return out + (flush() if wide else '')
m = imaplib.IMAP4('127.0.0.1', int(port))
m.login(user, user + '-pass')
name = '"%s"' % mutf7(folder)
if action == 'create':
    m.create(name)
else:
    m.append(name, None, None, seed.message(int(sys.argv[6])).encode('ascii'))
m.logout()
PY
}

folder=仕事
add_user gpf
imap gpf append INBOX 11 || fail "seeding INBOX"
imap gpf create "$folder" || fail "creating the folder"

dir=$work/home
gui_home "$dir"
{
  echo "[GENERAL]"
  echo "MailBoxCnt=1"
  echo "SocLog=1"
  echo "ImapPushMode=2"
  echo "ImapMaxConnections=2"
  echo "ShowTrayIcon=1"
  echo "ImapLazyBody=0"
  echo "[MAILBOX-0]"
  echo "Name=\"gpf\""
  echo "Server=\"localhost\""
  echo "Port=$VELMO_TEST_IMAPS_PORT"
  echo "User=\"gpf\""
  echo "ReceiveProtocol=1"
  echo "PopSSL=1"
  echo "PopSSLType=0"
  echo "PopSSLVerify=1"
  echo "ImapDays=0"
  echo "ImapNotifyFolders=\"5:INBOX;2:$folder;\""
  echo "ReceiveCacheId=\"55555555555555555555555555555555\""
} >"$dir/settings.txt"
{ printf '\xff\xfe'; iconv -f UTF-8 -t UTF-16LE "$dir/settings.txt"; } >"$dir/Velmo.ini"
printf '%s\n' gpf-pass | tool "$dir" set-password gpf pop >/dev/null || fail "set-password gpf"

gui_start "$dir/VelmoP64.exe"
gui_wait_main 30 >/dev/null || { fail "the main window did not appear: $(drive_error)"; finish; }

row_subjects() { drive list-rows | python3 -c '
import json, sys
print("|".join(json.loads(l)["columns"][0] for l in sys.stdin if l.startswith("{")))'; }
folder_image() {  # the tree node's image of the folder: 2 when marked
  drive tree | python3 -c '
import json, sys
nodes = [json.loads(l) for l in sys.stdin if l.startswith("{")]
print(next((str(n["image"]) for n in nodes if n["text"] == sys.argv[1]), "none"))' "$1"; }

# A check of the account lists its folders (the tree's catalog) and its INBOX.
drive command 40001
for _ in $(seq 1 100); do
  row_subjects | grep -q "請求書の送付について 11" && [ "$(folder_image "$folder")" != none ] && break
  sleep 0.2
done
has "the check showed INBOX" "請求書の送付について 11" "$(row_subjects)"
has "the tree lists the folder unmarked" "0" "$(folder_image "$folder")"
before=$(row_subjects)

# The folder watcher logs in and waits in IDLE; give it a few ticks.
sleep 8
imap gpf append "$folder" 13 || fail "appending to the folder"
for _ in $(seq 1 225); do
  [ "$(folder_image "$folder")" = 2 ] && break
  sleep 0.2
done
has "the tree marks the folder" "2" "$(folder_image "$folder")"
[ "$(row_subjects)" = "$before" ] && ok "the shown list is unchanged" ||
  fail "the shown list changed: [$(row_subjects)] was [$before]"

# --- dialog 4922: choosing notify folders and hiding a folder, saved at once ----------
setting() {  # key: the account's value in the settings file
  tool "$dir" settings | python3 -c '
import json, sys
print(json.load(sys.stdin)["accounts"][0].get(sys.argv[1], ""))' "$1"; }
dialog_form() {  # command title button
  drive command "$1"
  if ! drive wait-window "#32770" --title "$2" --timeout 20 >/dev/null; then
    fail "$1 did not open \"$2\": $(drive_error)"
    return 1
  fi
  gui_screenshot "imap-folders-$1" >/dev/null || fail "screenshot of $2: $(drive_error)"
  drive press "$2" "$3" >/dev/null || fail "$3 in $2"
  drive press "$2" "OK" >/dev/null || fail "OK in $2"
}
settled() {  # key needle present(1|0): waits until the settings file agrees
  for _ in $(seq 1 50); do
    case "$(setting "$1")" in *"$2"*) [ "$3" = 1 ] && return 0 ;; *) [ "$3" = 0 ] && return 0 ;; esac
    sleep 0.2
  done
  return 1
}
dialog_form 4932 "IMAPフォルダーの通知設定" "全解除"
settled ImapNotifyFolders "$folder" 0
lacks "no folder but INBOX is notified any more" "$folder" "$(setting ImapNotifyFolders)"
dialog_form 4921 "IMAPフォルダーの表示設定" "全解除"
settled ImapHiddenFolders "$folder" 1
has "the settings file hides the folder" "$folder" "$(setting ImapHiddenFolders)"
has "the tree leaves it out" "none" "$(folder_image "$folder")"
dialog_form 4921 "IMAPフォルダーの表示設定" "全選択"
settled ImapHiddenFolders "$folder" 0
lacks "shown again in the settings file" "$folder" "$(setting ImapHiddenFolders)"
has "and in the tree, still marked" "2" "$(folder_image "$folder")"

drive command 40002
gui_wait_exit 30 || fail "the program did not end"
log=$(python3 -c 'import sys; print(open(sys.argv[1], "rb").read().decode("utf-8", "replace"))' "$dir/Velmo.log")
has "the folder check selected the folder in its own session" 'SELECT "&TtVOiw-"' "$log"
has "the folder's cache holds the message" "gpf: $folder (1)" "$(tool "$dir" select gpf "$folder")"
finish
