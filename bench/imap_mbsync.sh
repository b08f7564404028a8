#!/usr/bin/env bash
# Pulling a folder of COUNT messages of about 10 KB from the local Dovecot over IMAPS:
# velmo-tool imap-check (headers only, then whole messages) against mbsync (isync) pulling
# the same folder into a local Maildir in the same run, and the re-check of the unchanged
# folder (full and fast check).
#   bench/imap_mbsync.sh [COUNT]        (default 10000; needs isync, Dovecot, Wine)
# Uses the running test servers when VELMO_TEST_IMAPS_PORT is set (source their env.sh),
# else starts them for the run.
set -euo pipefail
count=${1:-10000}
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$repo/scripts/env.sh"
command -v mbsync >/dev/null || { echo "mbsync (Debian package isync) is needed"; exit 2; }
tool_exe=$build64/velmo-tool.exe
work=$(mktemp -d)
own_servers=""
cleanup() {
  [ -z "$own_servers" ] || bash "$repo/tests/servers/stack.sh" stop "$own_servers" || true
  stop_session
  rm -rf "$work"
}
trap cleanup EXIT
start_wine
if [ -z "${VELMO_TEST_IMAPS_PORT:-}" ]; then
  own_servers=$work/servers
  mkdir -p "$own_servers"
  bash "$repo/tests/servers/stack.sh" start "$own_servers" >"$work/servers.log" 2>&1
  source "$own_servers/env.sh"
  "$repo/scripts/wine-run" "$tool_exe" trust-ca "Z:$VELMO_TEST_CA" >/dev/null
fi
d=$VELMO_TEST_SERVERS_DIR
user=bench$$
echo "$user:{PLAIN}$user-pass::::::" >>"$d/users"
mkdir -p "$d/mail/$user/Maildir/"{cur,new,tmp}
python3 - "$d/mail/$user/Maildir" "$count" <<'EOF'
import os, sys, time
maildir, count = sys.argv[1], int(sys.argv[2])
line = ("The quick brown fox jumps over the lazy dog; " * 2)[:76] + "\r\n"
body = line * 130  # about 10 KB
stamp = int(time.time())
for n in range(1, count + 1):
    text = ("From: sender%d@velmo.test\r\nTo: bench@velmo.test\r\nSubject: bench %d\r\n"
            "Date: Mon, 14 Dec 2026 10:00:00 +0900\r\nMessage-ID: <bench-%d@velmo.test>\r\n"
            "Content-Type: text/plain; charset=US-ASCII\r\n\r\n" % (n % 50, n, n)) + body
    name = "%d.M%dP%d.bench" % (stamp, n, os.getpid())
    with open(os.path.join(maildir, "tmp", name), "wb") as f:
        f.write(text.encode("ascii"))
    os.rename(os.path.join(maildir, "tmp", name), os.path.join(maildir, "new", name))
EOF
chown -R nobody:nogroup "$d/mail/$user"
# Dovecot indexes the new folder once, before anything is timed.
python3 -c "
import imaplib; m = imaplib.IMAP4('127.0.0.1', $VELMO_TEST_IMAP_PORT); m.login('$user', '$user-pass')
print('folder:', m.select('INBOX')[1][0].decode(), 'messages'); m.logout()"

home() {  # dir lazy
  mkdir -p "$1"
  printf '[GENERAL]\nMailBoxCnt=1\nImapLazyBody=%s\nImapPartialKB=0\n[MAILBOX-0]\nName="%s"\nReceiveProtocol=1\nServer="localhost"\nPort=%s\nUser="%s"\nPopSSL=1\nPopSSLType=0\nPopSSLVerify=1\nImapDays=0\nReceiveCacheId="00112233445566778899aabbccddeeff"\n' \
    "$2" "$user" "$VELMO_TEST_IMAPS_PORT" "$user" >"$1/settings.txt"
  { printf '\xff\xfe'; iconv -f UTF-8 -t UTF-16LE "$1/settings.txt"; } >"$1/Velmo.ini"
  printf '%s\n' "$user-pass" | "$repo/scripts/wine-run" "$tool_exe" --home "Z:${1//\//\\}" \
    set-password "$user" pop >/dev/null
}
timed() {  # label command...
  local label=$1 start end
  shift
  start=$(date +%s%N)
  "$@" >"$work/out.txt" 2>&1 || { echo "$label failed: $(cat "$work/out.txt")" >&2; return 1; }
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}
velmo() { "$repo/scripts/wine-run" "$tool_exe" --home "Z:${1//\//\\}" imap-check "$user" "${@:2}"; }

home "$work/headers" 1
home "$work/whole" 0
cat >"$work/mbsyncrc" <<EOF
IMAPAccount bench
Host localhost
Port $VELMO_TEST_IMAPS_PORT
User $user
Pass $user-pass
SSLType IMAPS
CertificateFile $VELMO_TEST_CA

IMAPStore remote
Account bench

MaildirStore local
Path $work/mbsync/
Inbox $work/mbsync/INBOX

Channel bench
Far :remote:INBOX
Near :local:INBOX
Sync Pull
Create Near
SyncState *
EOF
mkdir -p "$work/mbsync"
start_ms=$(timed "startup" "$repo/scripts/wine-run" "$tool_exe" --home "Z:${work//\//\\}\\headers" folders "$user")
headers_ms=$(timed "velmo headers" velmo "$work/headers")
whole_ms=$(timed "velmo whole" velmo "$work/whole")
mbsync_ms=$(timed "mbsync" mbsync -q -c "$work/mbsyncrc" bench)
recheck_ms=$(timed "velmo re-check" velmo "$work/whole")
fast1_ms=$(timed "velmo fast check (records)" velmo "$work/whole" --fast)
fast_ms=$(timed "velmo fast check" velmo "$work/whole" --fast)
mbsync_again_ms=$(timed "mbsync again" mbsync -q -c "$work/mbsyncrc" bench)
pulled=$(find "$work/mbsync/INBOX" -type f | wc -l)
echo "messages: $count (mbsync pulled $pulled)"
echo "velmo-tool start and load only:        ${start_ms} ms"
echo "velmo-tool headers only (lazy):        ${headers_ms} ms"
echo "velmo-tool whole messages:             ${whole_ms} ms"
echo "mbsync whole messages:                 ${mbsync_ms} ms"
echo "ratio velmo whole / mbsync:            $(python3 -c "print(round($whole_ms / $mbsync_ms, 2))")"
echo "velmo-tool re-check, no change:        ${recheck_ms} ms"
echo "velmo-tool fast re-check, no change:   ${fast_ms} ms (after recording: ${fast1_ms} ms)"
echo "mbsync re-sync, no change:             ${mbsync_again_ms} ms"
