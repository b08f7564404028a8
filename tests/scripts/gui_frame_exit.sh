#!/usr/bin/env bash
# The real program's start-up password and its exit with a failing save: a wrong password
# is refused with the error box and asked again, the right one opens the main window, and
# cancelling ends the program without any message. An exit whose save fails asks whether to
# go on; "No" keeps the program running with its files untouched and its changes in memory,
# which the next exit saves; "Yes" ends the program. The storage form command switches the
# mail to the per-message store, and the next start reads the same mail.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/gui.sh"

# The stored form of the program password "hiraku": its system code page bytes inverted,
# in base64.
program_pw=$(python3 -c 'import base64; print(base64.b64encode(bytes(~b & 255 for b in b"hiraku")).decode())')
standin=$work/standin
mkdir -p "$standin"
python3 "$VELMO_TESTS/scripts/lib/pop3_standin.py" "$standin" 3 >"$work/standin.log" 2>&1 &
gui_pids+=("$!")
disown  # ended by the clean-up, without a job report
for _ in $(seq 1 50); do [ -f "$standin/port" ] && break; sleep 0.1; done
port=$(cat "$standin/port")

write_settings() {  # dir extra-general-lines
  {
    echo "[GENERAL]"
    echo "MailBoxCnt=1"
    echo "ShowTrayIcon=0"
    printf '%s' "$2"
    echo "[MAILBOX-0]"
    echo "Name=\"frame\""
    echo "Server=\"localhost\""
    echo "Port=$port"
    echo "User=\"frame\""
  } >"$1/settings.txt"
  { printf '\xff\xfe'; iconv -f UTF-8 -t UTF-16LE "$1/settings.txt"; } >"$1/Velmo.ini"
}
tool() {  # dir args...
  local dir=$1
  shift
  "$VELMO_WINE_RUN" "$VELMO_BIN/velmo-tool.exe" --home "$(winpath "$dir")" "$@"
}
prompt_title="Velmo Plus - [起動]"

# --- Start-up password -------------------------------------------------------------------
home=$work/pw
gui_home "$home"
write_settings "$home" "StertPass=1
pw=$program_pw
"
gui_start "$home/VelmoP64.exe"
out=$(drive wait-window '#32770' --title "$prompt_title" --timeout 60) ||
  { fail "no start-up password prompt: $(drive_error)"; finish; }
prompt=$(drive windows | grep -F "\"title\":\"$prompt_title\"")
has "the prompt has no remember box at start-up" '"id":1085,"text":"パスワードを一時的に記憶","enabled":true,"checked":false,"visible":false' "$prompt"
lacks "no main window before the password" '"visible":true' "$(drive windows | grep VelmoCustomMainWndClass)"

drive set-text "$prompt_title" 1084 "hirak" && drive press "$prompt_title" "OK" ||
  fail "typing the wrong password: $(drive_error)"
out=$(drive wait-window '#32770' --title "エラー" --timeout 20) &&
  has "a wrong password: the error box" "ユーザ名かパスワードが間違っています" \
    "$(drive windows | grep -F '"title":"エラー"')" ||
  fail "no error box after a wrong password: $(drive_error)"
drive press "エラー" "OK" || fail "the error box did not close: $(drive_error)"
drive wait-window '#32770' --title "$prompt_title" --timeout 20 >/dev/null &&
  ok "the prompt comes back after a wrong password" || fail "no second prompt: $(drive_error)"
lacks "still no main window" '"visible":true' "$(drive windows | grep VelmoCustomMainWndClass)"
drive set-text "$prompt_title" 1084 "hiraku" && drive press "$prompt_title" "OK" ||
  fail "typing the right password: $(drive_error)"
gui_wait_main 60 >/dev/null && ok "the right password opens the main window" ||
  fail "no main window after the right password: $(drive_error)"
drive command 40002
gui_wait_exit 30
has "the exit command ends the program" "exit 0" "exit $gui_exit"

# Cancel ends the start silently: no message box, no main window, exit code 0.
gui_start "$home/VelmoP64.exe"
drive wait-window '#32770' --title "$prompt_title" --timeout 60 >/dev/null ||
  fail "no prompt on the second start: $(drive_error)"
drive press "$prompt_title" "キャンセル" || fail "cancel: $(drive_error)"
sleep 1
lacks "cancel shows no message" '"class":"#32770"' "$(drive windows --visible 2>/dev/null)"
gui_wait_exit 30
has "cancel ends the program with 0" "exit 0" "exit $gui_exit"

# --- Exit with a failing save --------------------------------------------------------------
home=$work/save
gui_home "$home"
write_settings "$home" ""
printf '%s\n' frame-pass | tool "$home" set-password frame pop >/dev/null || fail "set-password"
has "the stand-in's mail arrives" "frame: new 3" "$(tool "$home" check 2>&1)"
digest() { (cd "$home" && sha256sum Velmo.ini MailBox0.dat); }

gui_start "$home/VelmoP64.exe"
gui_wait_main 60 >/dev/null || { fail "the main window did not appear: $(drive_error)"; finish; }
for _ in $(seq 1 50); do
  [ "$(drive list-rows | grep -c '"index"')" = 3 ] && break
  sleep 0.2
done
# A change that only the exit saves: every message marked for deletion. (Sent, so that the
# list is read after the commands ran.)
drive message 0x0111 40010 0 --send >/dev/null
drive message 0x0111 40007 0 --send >/dev/null
drive list-rows >"$work/rows.json"
marked=$(grep -c '"image":4' "$work/rows.json")
has "every message shows the delete mark" "3" "$marked"
before=$(digest)
# The address book cannot be written while a folder stands in its place.
rm -f "$home/Address.lst"
mkdir "$home/Address.lst"
drive command 40002
if drive wait-window '#32770' --title "エラー" --timeout 30 >/dev/null; then
  has "a failed save asks whether to go on" "保存に失敗しました 終了処理を続行しますか？" \
    "$(drive windows | grep -F '"title":"エラー"' | python3 -c 'import json,sys; print(" ".join(" ".join(json.loads(sys.stdin.readline())["statics"]).split()))')"
  drive press "エラー" "いいえ" || fail "No: $(drive_error)"
else
  fail "no question after the failed save: $(drive_error)"
fi
sleep 1
kill -0 "$gui_pid" 2>/dev/null && ok "No keeps the program running" || fail "the program ended after No"
has "the main window stays shown" '"visible":true' "$(drive windows | grep VelmoCustomMainWndClass)"
has "the settings and the account's file are untouched" "$before" "$(digest)"
has "the marks are still in the list" "$marked" "$(drive list-rows | grep -c '"image":4')"
has "the exit command is offered again" '"enabled":true' "$(drive menu-state 40002)"

# With the obstacle gone the next exit saves the marks and ends.
rmdir "$home/Address.lst"
drive command 40002
gui_wait_exit 30
has "the second exit ends the program with 0" "exit 0" "exit $gui_exit"
has "the marks reached the account's file" "$marked" \
  "$(tool "$home" list frame 2>/dev/null | grep -c '"Mark":4')"
[ -f "$home/Address.lst" ] && ok "the address book was written" || fail "no Address.lst"

# "Yes" after a failed save goes on with the exit: the program ends.
gui_start "$home/VelmoP64.exe"
gui_wait_main 60 >/dev/null || { fail "the main window did not appear again: $(drive_error)"; finish; }
rm -f "$home/Address.lst"
mkdir "$home/Address.lst"
drive command 40002
drive wait-window '#32770' --title "エラー" --timeout 30 >/dev/null &&
  drive press "エラー" "はい" || fail "Yes: $(drive_error)"
gui_wait_exit 30
has "Yes ends the program" "exit 0" "exit $gui_exit"

# --- The storage form ----------------------------------------------------------------------
# "メールの保存形式..." copies every box into a new per-message store, compares each copy with
# its source and records the store; the next start reads the same mail from there.
rmdir "$home/Address.lst"
mail_before=$(tool "$home" list frame 2>&1)
gui_start "$home/VelmoP64.exe"
gui_wait_main 60 >/dev/null || { fail "the main window did not appear: $(drive_error)"; finish; }
drive command 42017
if drive wait-window '#32770' --title "メールの保存形式" --timeout 30 >/dev/null; then
  has "the question names the kind in use" "現在の保存形式：.dat" \
    "$(drive windows | grep -F '"title":"メールの保存形式"')"
  drive press "メールの保存形式" "はい" || fail "Yes to the storage form: $(drive_error)"
  drive wait-window '#32770' --title "Velmo Plus" --timeout 60 >/dev/null &&
    has "the switch ends after the comparison" "件数と本文の照合が完了し、保存形式を切り替えました。" \
      "$(drive windows | grep -F '"title":"Velmo Plus"')" ||
    fail "no end of the switch: $(drive_error)"
  drive press "title:Velmo Plus" "OK" || fail "closing the end of the switch: $(drive_error)"
else
  fail "no storage form question: $(drive_error)"
fi
has "the settings name the per-message store" "MaildirMode=1" \
  "$(iconv -f UTF-16LE -t UTF-8 "$home/Velmo.ini" 2>/dev/null)"
drive command 40002
gui_wait_exit 30
has "the exit after the switch ends with 0" "exit 0" "exit $gui_exit"
ls -d "$home"/Maildir/g*/MailBox0.dat/new >/dev/null 2>&1 &&
  ok "the account's mail is in the new store" || fail "no per-message store folder"
mail_after=$(tool "$home" list frame 2>&1)
[ "$(grep -c '"Mark":4' <<<"$mail_before")" = 3 ] && [ "$mail_after" = "$mail_before" ] &&
  ok "the mail reads the same from the new store" ||
  fail "the mail differs after the switch: $mail_before / $mail_after"
finish
