#!/usr/bin/env bash
# A Google OAuth account against the real Dovecot: the stack's Dovecot accepts XOAUTH2 tokens
# that its token check knows (VELMO_TEST_OAUTH_TOKENS), the account's server is the
# configured Gmail IMAP host name (GmailImapHost), and the token comes from the stand-in
# sign-in program started beside velmo-tool as the program starts VelmoGoogle.exe.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/mail_servers.bash" VELMO_TEST_IMAPS_PORT
[ -n "${VELMO_TEST_OAUTH_TOKENS:-}" ] || { fail "the test servers have no OAuth endpoint"; exit 1; }

# A user of this run alone: a token file of an earlier run must not stand in for it. Google
# account keys are mail addresses; Dovecot logs the user in by its local part.
user=go$$
add_user "$user"
$VELMO_TEST_SEED "$user" 2 --start 1 >/dev/null || fail "seeding $user"

dir=$work/home
mkdir -p "$dir"
cp "$VELMO_BIN/velmo-tool.exe" "$dir/"
cp "$VELMO_BIN/velmo-google-standin.exe" "$dir/VelmoGoogle.exe"
{
  echo "[GENERAL]"
  echo "MailBoxCnt=1"
  echo "GmailImapHost=\"localhost\""
  echo "[MAILBOX-0]"
  echo "Name=\"$user\""
  echo "Server=\"localhost\""
  echo "Port=$VELMO_TEST_IMAPS_PORT"
  echo "User=\"$user@velmo.test\""
  echo "ReceiveProtocol=1"
  echo "PopSSL=1"
  echo "PopSSLType=0"
  echo "PopSSLVerify=1"
  echo "GoogleOAuth=1"
  echo "ImapDays=0"
  echo "ReceiveCacheId=\"44444444444444444444444444444444\""
} >"$dir/settings.txt"
{ printf '\xff\xfe'; iconv -f UTF-8 -t UTF-16LE "$dir/settings.txt"; } >"$dir/Velmo.ini"

export VELMO_STANDIN_LOG=$(winpath "$work/standin.log")
export VELMO_STANDIN_TOKEN=token-$user
check() { "$VELMO_WINE_RUN" "$dir/velmo-tool.exe" --home "$(winpath "$dir")" check 2>&1 | tr -d '\r'; }

out=$(check)
has "without a token the check asks for a sign-in" "$user: error: Google login is needed" "$out"
for _ in $(seq 1 50); do
  grep -q "$user" "$work/standin.log" 2>/dev/null && break
  sleep 0.2
done
has "the sign-in program was started for the account" "refresh $user@velmo.test" "$(cat "$work/standin.log" 2>/dev/null)"
sleep 1  # the stand-in writes its token file after its log line

out=$(check)
has "a token the server does not know is refused" \
  "$user: error: IMAP command rejected. Check credentials, folder, and service access settings." "$out"

echo "token-$user $user" >>"$VELMO_TEST_OAUTH_TOKENS"
out=$(check)
has "the server's token logs in with XOAUTH2 and the check lists the mail" "$user: new 2" "$out"
has "Dovecot saw an XOAUTH2 login of the user" "user=<$user>, method=XOAUTH2" \
  "$(grep "user=<$user>" "$VELMO_TEST_SERVERS_DIR/dovecot.log" | grep Login:)"
[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "all passed"
