#!/usr/bin/env bash
# VelmoGoogle.exe end to end: its window takes the OAuth client file, the browser (Wine's
# winebrowser pointed at a small program that follows the redirect) visits a local HTTPS
# stand-in of Google's endpoints (the run's CA) that approves and redirects to the program's
# loopback address; the token endpoint checks the PKCE verifier. The token file it writes
# logs the mail client into the test Dovecot with XOAUTH2; --refresh renews it from the
# protected grant; refusals and a bad client file are reported.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/mail_servers.bash" VELMO_TEST_IMAPS_PORT
[ -n "${VELMO_TEST_OAUTH_TOKENS:-}" ] || { fail "the test servers have no OAuth endpoint"; exit 1; }
rm -rf "$work"
source "$(dirname "${BASH_SOURCE[0]}")/lib/gui.sh"
lib=$(cd "$(dirname "${BASH_SOURCE[0]}")/lib" && pwd)
pki=$VELMO_TEST_SERVERS_DIR/pki

user=gs$$
add_user "$user"
$VELMO_TEST_SEED "$user" 2 --start 1 >/dev/null || fail "seeding $user"

python3 "$lib/oauth_standin.py" "$pki/server.pem" "$pki/server.key" "$work/port" \
  "$work/standin.log" "$VELMO_TEST_OAUTH_TOKENS" client-1.apps client-secret-1 &
standin=$!
for _ in $(seq 1 50); do [ -f "$work/port" ] && break; sleep 0.1; done
port=$(cat "$work/port")
cat >"$work/client.json" <<JSON
{"installed":{"client_id":"client-1.apps","project_id":"velmo-test",
 "auth_uri":"https://localhost:$port/auth","token_uri":"https://localhost:$port/token",
 "client_secret":"client-secret-1","redirect_uris":["http://localhost"]}}
JSON
echo '{"installed":{"client_id":"x"}}' >"$work/bad.json"

# The browser of this test, only while it runs.
browsers_key='HKCU\Software\Wine\WineBrowser'
"$VELMO_WINE_RUN" reg.exe add "$browsers_key" /v Browsers /t REG_SZ /d "$lib/follow_redirect.py" /f >/dev/null 2>&1
cleanup_google() {
  "$VELMO_WINE_RUN" reg.exe delete "$browsers_key" /v Browsers /f >/dev/null 2>&1
  kill "$standin" 2>/dev/null
  gui_cleanup
}
trap cleanup_google EXIT
export VELMO_BROWSER_LOG=$work/browser.log VELMO_TEST_CA=$pki/ca.pem

dir=$work/home
mkdir -p "$dir"
cp "$VELMO_BIN/velmo-tool.exe" "$VELMO_BIN/VelmoGoogle.exe" "$dir/"
{
  printf '[GENERAL]\nMailBoxCnt=1\nGmailImapHost="localhost"\n[MAILBOX-0]\nName="%s"\n' "$user"
  printf 'Server="localhost"\nPort=%s\nUser="%s@velmo.test"\nReceiveProtocol=1\n' "$VELMO_TEST_IMAPS_PORT" "$user"
  printf 'PopSSL=1\nPopSSLType=0\nPopSSLVerify=1\nGoogleOAuth=1\nImapDays=0\n'
  printf 'ReceiveCacheId="55555555555555555555555555555555"\n'
} | sed 's/$/\r/' | iconv -f UTF-8 -t UTF-16LE | { printf '\xff\xfe'; cat; } >"$dir/Velmo.ini"
check() { "$VELMO_WINE_RUN" "$dir/velmo-tool.exe" --home "$(winpath "$dir")" check 2>&1 | tr -d '\r'; }
title="Velmo Plus Google ログイン"
status_text() { drive get-text "$title" 1004; }
wait_status() {  # needle
  local text=""
  for _ in $(seq 1 120); do
    text=$(status_text)
    case "$text" in *"$1"*) break ;; esac
    sleep 0.25
  done
  echo "$text"
}

# 1. Login: a bad client file is named, then the real one signs in through the browser.
gui_start "$dir/VelmoGoogle.exe" --login "$user@velmo.test"
drive wait-window '#32770' --title "$title" --timeout 30 >/dev/null || fail "no login window: $(drive_error)"
has "login: the account is shown" "Google アカウント: $user@velmo.test" "$(drive get-text "$title" 1001)"
drive set-text "$title" 1002 "$(winpath "$work/bad.json")"
drive press "$title" "ログイン" || fail "press login: $(drive_error)"
has "login: a client file without the fields is refused" "クライアントファイルの形式が正しくありません" "$(wait_status 形式)"
drive set-text "$title" 1002 "$(winpath "$work/client.json")"
drive press "$title" "ログイン" || fail "press login: $(drive_error)"
has "login: signed in" "ログインしました" "$(wait_status ログインしました)"
gui_screenshot google-login >/dev/null
has "browser: redirected to the loopback address" "auth 302 http://127.0.0.1:" "$(cat "$work/browser.log" 2>/dev/null)"
has "browser: the page says it is done" "ログインが完了しました" "$(cat "$work/browser.log" 2>/dev/null)"
has "stand-in: the code was exchanged with the right verifier" "token code ok" "$(cat "$work/standin.log")"
drive press "$title" "閉じる" || fail "close: $(drive_error)"
gui_wait_exit 20
expect_exit() { [ "$2" = "$3" ] && ok "$1" || fail "$1: exit $3, expected $2"; }
expect_exit "login: exit 0 after a sign-in" 0 "$gui_exit"

# 2. The mail client logs in with the token it wrote.
out=$(check)
has "XOAUTH2 with the written token" "$user: new 2" "$out"
has "Dovecot saw the XOAUTH2 login" "method=XOAUTH2" "$(grep "user=<$user>" "$VELMO_TEST_SERVERS_DIR/dovecot.log" | grep Login:)"

# 3. --refresh: only the token it fetches now is known to the server.
sed -i "/ $user\$/d" "$VELMO_TEST_OAUTH_TOKENS"
"$VELMO_WINE_RUN" "$dir/VelmoGoogle.exe" --refresh "$user@velmo.test" >/dev/null 2>&1
expect_exit "refresh: exit 0" 0 $?
has "stand-in: refresh grant" "token refresh ok" "$(cat "$work/standin.log")"
has "XOAUTH2 with the refreshed token" "$user: new 0" "$(check)"
"$VELMO_WINE_RUN" "$dir/VelmoGoogle.exe" --refresh "nobody$$@velmo.test" >/dev/null 2>&1
expect_exit "refresh without a stored grant: exit 1" 1 $?
"$VELMO_WINE_RUN" "$dir/VelmoGoogle.exe" --refresh "two@@velmo.test" >/dev/null 2>&1
expect_exit "refresh of an invalid key: exit 1" 1 $?

# 4. A refused sign-in says so in the window.
gui_start "$dir/VelmoGoogle.exe" --login "deny@velmo.test"
drive wait-window '#32770' --title "$title" --timeout 30 >/dev/null || fail "no login window: $(drive_error)"
drive set-text "$title" 1002 "$(winpath "$work/client.json")"
drive press "$title" "ログイン" || fail "press login: $(drive_error)"
has "login: a refusal is reported" "Google でのログインが許可されませんでした: access_denied" "$(wait_status られませんでした)"
drive press "$title" "閉じる"
gui_wait_exit 20
expect_exit "login: exit 1 without a sign-in" 1 "$gui_exit"
finish
