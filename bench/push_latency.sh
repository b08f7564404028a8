#!/usr/bin/env bash
# Push latency: from the moment Dovecot accepted a new message (an APPEND by another client)
# to its row in the running VelmoP64.exe with ImapPushMode=2, against a Python imaplib
# client in IDLE on the same folder receiving its EXISTS, in the same run.
#
#   bench/push_latency.sh [DELIVERIES]   (default 20)
#
# Medians of both. The goal is the program within one 2-second push tick of the peer. Needs
# the 64-bit build (VELMO_BIN, default build/x86_64) with velmo-drive, Xvfb (a private display
# is started when DISPLAY is unset) and Dovecot (tests/servers).
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$repo/scripts/env.sh"
source "$repo/bench/program_lib.sh"
bin=${VELMO_BIN:-$build64}
deliveries=${1:-20}
bench_need_exes

bench_start

user=pushbench
echo "$user:{PLAIN}$user-pass::::::" >>"$servers/users"

dir=$work/program
mkdir -p "$dir"
cp "$bin/VelmoP64.exe" "$dir/"
printf '%s\n' "[GENERAL]" "MailBoxCnt=1" "ImapPushMode=2" "ImapMaxConnections=2" \
  "UpdateCheckOnStartup=0" "[MAILBOX-0]" "Name=\"$user\"" "User=\"$user\"" "ReceiveProtocol=1" \
  "Server=\"localhost\"" "Port=$VELMO_TEST_IMAPS_PORT" "PopSSL=1" "PopSSLType=0" "PopSSLVerify=1" \
  "ImapDays=0" "ReceiveCacheId=\"55555555555555555555555555555555\"" >"$dir/settings.txt"
{ printf '\xff\xfe'; iconv -f UTF-8 -t UTF-16LE "$dir/settings.txt"; } >"$dir/Velmo.ini"
printf '%s\n' "$user-pass" |
  "$repo/scripts/wine-run" "$bin/velmo-tool.exe" --home "$(winpath "$dir")" set-password "$user" pop \
    >/dev/null
drive() { "$repo/scripts/wine-run" "$bin/velmo-drive.exe" --exe "$(winpath "$dir/VelmoP64.exe")" "$@"; }
rows() { drive list-rows 2>/dev/null | grep -c '"index"' || true; }

# The peer: IDLE on INBOX, one line "ms count" per EXISTS.
python3 -u - "$VELMO_TEST_IMAP_PORT" "$user" >"$work/peer.out" <<'PY' &
import imaplib, sys, time
m = imaplib.IMAP4('127.0.0.1', int(sys.argv[1]))
m.login(sys.argv[2], sys.argv[2] + '-pass')
m.select('INBOX', readonly=True)
tag = m._new_tag().decode()
m.send(('%s IDLE\r\n' % tag).encode())
m.readline()
while True:
    line = m.readline().decode()
    if line.endswith('EXISTS\r\n'):
        print(int(time.time() * 1000), line.split()[1])
PY
peer_pid=$!

"$repo/scripts/wine-run" "$dir/VelmoP64.exe" >"$work/program.out" 2>&1 &
program_pid=$!
drive wait-window VelmoCustomMainWndClass --timeout 60 >/dev/null
sleep 6 # the watcher logs in and waits in IDLE

program_times=() peer_times=()
for n in $(seq 1 "$deliveries"); do
  before=$(rows)
  start=$(python3 - "$VELMO_TEST_IMAP_PORT" "$user" "$n" <<'PY'
import imaplib, sys, time
m = imaplib.IMAP4('127.0.0.1', int(sys.argv[1]))
m.login(sys.argv[2], sys.argv[2] + '-pass')
text = ('From: a@velmo.test\r\nTo: b@velmo.test\r\nSubject: push %s\r\n'
        'Message-ID: <push-%s@velmo.test>\r\n\r\nbody\r\n' % (sys.argv[3], sys.argv[3]))
m.append('INBOX', None, None, text.encode('ascii'))
print(int(time.time() * 1000))
m.logout()
PY
)
  deadline=$((start + 60000))
  while [ "$(now_ms)" -lt "$deadline" ] && [ "$(rows)" -le "$before" ]; do sleep 0.05; done
  shown=$(now_ms)
  [ "$(rows)" -gt "$before" ] || { echo "delivery $n: no row within 60 s"; exit 1; }
  peer=$(awk -v n="$n" '$2 == n { print $1; exit }' "$work/peer.out")
  [ -n "$peer" ] || { echo "delivery $n: the peer saw no EXISTS"; exit 1; }
  program_times+=($((shown - start)))
  peer_times+=($((peer - start)))
  echo "delivery $n: program $((shown - start)) ms, peer $((peer - start)) ms"
  sleep 1
done

program=$(median "${program_times[@]}")
peer=$(median "${peer_times[@]}")
echo
echo "push latency, medians of $deliveries deliveries"
echo "imaplib IDLE peer (EXISTS):  $peer ms"
echo "program (row shown):         $program ms"
echo "difference:                  $((program - peer)) ms (goal 2000 or less)"
drive message WM_CLOSE 0 0 >/dev/null || true
