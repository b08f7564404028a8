#!/usr/bin/env bash
# Pulling a folder of COUNT messages of about 10 KB from the local Dovecot over IMAPS:
# velmo-tool imap-check (headers only, then whole messages) against mbsync (isync) pulling
# the same folder into a local Maildir in the same run, and the re-check of the unchanged
# folder (full and fast check).
#   bench/imap_mbsync.sh [COUNT] [RUNS]   (defaults 10000, 3; needs isync, Dovecot, Wine)
# mbsync runs as configured by default (a flush per message) and with FSync no. Each figure
# is the median of RUNS rounds, every round from empty stores. Uses the running test servers
# when VELMO_TEST_IMAPS_PORT is set (source their env.sh), else starts them for the run.
set -euo pipefail
count=${1:-10000}
runs=${2:-3}
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$repo/scripts/env.sh"
command -v mbsync >/dev/null || { echo "mbsync (Debian package isync) is needed"; exit 2; }
tool_exe=$build64/velmo-tool.exe
work=$(mktemp -d /tmp/velmo-bench.XXXXXX)
own_servers=""
cleanup() {
  [ -z "$own_servers" ] || bash "$repo/tests/servers/stack.sh" stop "$own_servers" || true
  stop_session
  rm -rf "$work"
}
trap cleanup EXIT
start_wine
if [ -z "${VELMO_TEST_IMAPS_PORT:-}" ]; then
  # Not inside $work: the servers' users cannot enter a mode-700 temporary folder.
  own_servers=$(mktemp -d /tmp/velmo-bench-servers.XXXXXX)
  rmdir "$own_servers"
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

mbsyncrc() {  # file near-folder fsync
  cat >"$1" <<EOF
FSync $3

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
Path $2/
Inbox $2/INBOX

Channel bench
Far :remote:INBOX
Near :local:INBOX
Sync Pull
Create Near
SyncState *
EOF
}
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}'; }
ratio() { python3 -c "print(round($1 / $2, 2))"; }

declare -A times
note() { times[$1]="${times[$1]:-} $2"; }  # label ms
for run in $(seq 1 "$runs"); do
  rm -rf "$work/headers" "$work/whole" "$work/mbsync" "$work/mbsync-nofsync"
  home "$work/headers" 1
  home "$work/whole" 0
  mkdir -p "$work/mbsync" "$work/mbsync-nofsync"
  mbsyncrc "$work/mbsyncrc" "$work/mbsync" yes
  mbsyncrc "$work/mbsyncrc-nofsync" "$work/mbsync-nofsync" no
  note start "$(timed "startup" "$repo/scripts/wine-run" "$tool_exe" --home "Z:${work//\//\\}\\headers" folders "$user")"
  note headers "$(timed "velmo headers" velmo "$work/headers")"
  note whole "$(timed "velmo whole" velmo "$work/whole")"
  note mbsync "$(timed "mbsync" mbsync -q -c "$work/mbsyncrc" bench)"
  note mbsync_nofsync "$(timed "mbsync FSync no" mbsync -q -c "$work/mbsyncrc-nofsync" bench)"
  note recheck "$(timed "velmo re-check" velmo "$work/whole")"
  note fast1 "$(timed "velmo fast check (records)" velmo "$work/whole" --fast)"
  note fast "$(timed "velmo fast check" velmo "$work/whole" --fast)"
  note mbsync_again "$(timed "mbsync again" mbsync -q -c "$work/mbsyncrc" bench)"
  echo "round $run: velmo whole ${times[whole]##* } ms, mbsync ${times[mbsync]##* } ms"
done
m() { median ${times[$1]}; }
pulled=$(find "$work/mbsync/INBOX" -type f | wc -l)
echo "messages: $count (mbsync pulled $pulled), medians of $runs rounds"
echo "velmo-tool start and load only:        $(m start) ms"
echo "velmo-tool headers only (lazy):        $(m headers) ms"
echo "velmo-tool whole messages:             $(m whole) ms"
echo "mbsync whole messages:                 $(m mbsync) ms"
echo "mbsync whole messages, FSync no:       $(m mbsync_nofsync) ms"
echo "ratio velmo whole / mbsync:            $(ratio "$(m whole)" "$(m mbsync)")"
echo "ratio velmo whole / mbsync FSync no:   $(ratio "$(m whole)" "$(m mbsync_nofsync)")"
echo "velmo-tool re-check, no change:        $(m recheck) ms"
echo "velmo-tool fast re-check, no change:   $(m fast) ms (after recording: $(m fast1) ms)"
echo "mbsync re-sync, no change:             $(m mbsync_again) ms"
