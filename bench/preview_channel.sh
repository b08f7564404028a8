#!/usr/bin/env bash
# The preview channel: from selecting a header-only message of about 20 KB in a folder of
# COUNT messages (an IMAPS account checked with ImapLazyBody=1) to its whole body in the
# preview's text, against one UID FETCH … BODY.PEEK[] of the same message on an already
# open Python imaplib connection over TLS, in the same run.
#
#   bench/preview_channel.sh [COUNT] [RUNS]   (defaults: 10000, 3)
#
# velmo-drive select-row finds the row by its subject (column 0), selects the row as a click does and times, inside the program's
# process window, until the preview's text control holds the body's last line; the driver's
# own start is not in the figure. The first selection opens the channel (connection, TLS,
# login, SELECT) and is shown apart. Then RUNS selections with the channel open and the
# program idle, and RUNS while a check of the unchanged folder runs (the row is selected
# once the check's session begins in the program's log, and the script makes sure the
# session had not ended then; new mail would move the selection at the check's end). Medians. Needs the 64-bit build (VELMO_BIN, default build/x86_64) with
# velmo-drive, Xvfb (a private display is started when DISPLAY is unset) and Dovecot
# (tests/servers).
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$repo/scripts/env.sh"
source "$repo/bench/program_lib.sh"
bin=${VELMO_BIN:-$build64}
count=${1:-10000}
runs=${2:-3}
[ "$runs" -ge 1 ] && [ "$runs" -le 20 ] || { echo "RUNS: 1 to 20"; exit 2; }
bench_need_exes

bench_start

user=preview
echo "$user:{PLAIN}$user-pass::::::" >>"$servers/users"
maildir=$servers/mail/$user/Maildir
mkdir -p "$maildir/cur" "$maildir/new" "$maildir/tmp"
targets=$((1 + 2 * runs))
# Messages of about 1 KB; the targets, spread over the folder, of about 20 KB with a last
# line of their own.
fill() {  # first last
  python3 - "$maildir" "$1" "$2" "$count" "$targets" <<'EOF'
import os, sys, time
maildir, first, last, count, targets = sys.argv[1], *map(int, sys.argv[2:])
step = count // (targets + 1)
for n in range(first, last + 1):
    k = n // step if n <= count and n % step == 0 and n // step <= targets else 0
    subject = "preview-target-%d" % k if k else "preview bench %d" % n
    head = ("From: sender%d@velmo.test\r\nTo: preview@velmo.test\r\nSubject: %s\r\n"
            "Date: %s\r\nMessage-ID: <preview-%d@velmo.test>\r\nMIME-Version: 1.0\r\n"
            "Content-Type: text/plain; charset=us-ascii\r\n\r\n"
            % (n % 50, subject, time.strftime("%a, %d %b %Y %H:%M:%S +0000",
                                              time.gmtime(1700000000 + n * 60)), n))
    lines = 280 if k else 12
    body = "".join("line %d of message %d, some text to fill the body out.\r\n" % (i, n)
                   for i in range(1, lines + 1))
    if k:
        body += "preview-end-%d\r\n" % k
    name = "%d.M%dP%d.preview" % (1700000000 + n, n, os.getpid())
    with open(os.path.join(maildir, "new", name), "wb") as f:
        f.write((head + body).encode("ascii"))
EOF
  chown -R nobody:nogroup "$servers/mail/$user"
}
fill 1 "$count"
python3 -c "
import imaplib; m = imaplib.IMAP4('127.0.0.1', $VELMO_TEST_IMAP_PORT); m.login('$user', '$user-pass')
print('folder:', m.select('INBOX')[1][0].decode(), 'messages'); m.logout()"

dir=$work/program
mkdir -p "$dir"
cp "$bin/VelmoP64.exe" "$dir/"
printf '%s\n' "[GENERAL]" "MailBoxCnt=1" "ListDownload=1" "ImapLazyBody=1" "ImapPartialKB=0" \
  "ImapMaxConnections=2" "UpdateCheckOnStartup=0" "SocLog=1" "[MAILBOX-0]" "Name=\"$user\"" \
  "User=\"$user\"" "ReceiveProtocol=1" "Server=\"localhost\"" "Port=$VELMO_TEST_IMAPS_PORT" \
  "PopSSL=1" "PopSSLType=0" "PopSSLVerify=1" "ImapDays=0" \
  "ReceiveCacheId=\"66666666666666666666666666666666\"" >"$dir/settings.txt"
{ printf '\xff\xfe'; iconv -f UTF-8 -t UTF-16LE "$dir/settings.txt"; } >"$dir/Velmo.ini"
printf '%s\n' "$user-pass" |
  "$repo/scripts/wine-run" "$bin/velmo-tool.exe" --home "$(winpath "$dir")" set-password "$user" pop \
    >/dev/null
drive() { "$repo/scripts/wine-run" "$bin/velmo-drive.exe" --exe "$(winpath "$dir/VelmoP64.exe")" "$@"; }
shown_rows() {  # "表示 N/ サーバ M": the rows the list holds
  drive status 2>/dev/null | python3 -c "
import json, re, sys
for line in sys.stdin:
    part = json.loads(line)
    if part['part'] == 0:
        m = re.match(r'表示 (\d+)', part['text']); print(m.group(1) if m else 0); break
else:
    print(0)"
}
wait_rows() {  # rows
  local deadline=$(($(now_ms) + 600000)) shown=0
  while [ "$(now_ms)" -lt "$deadline" ]; do
    shown=$(shown_rows)
    [ "$shown" -ge "$1" ] && return 0
    sleep 0.2
  done
  echo "the program listed $shown of $1"
  exit 1
}
field() { python3 -c "import json, sys; print(json.loads(sys.stdin.read())['$1'])"; }
select_target() {  # k [OPTION...]: prints the select-row line
  local k=$1
  shift
  drive select-row --match "preview-target-$k" --column 0 --wait-text 2201 "preview-end-$k" --timeout 60 "$@"
}

# The peer: one connection over TLS, opened first; each target's UID looked up before its
# fetch is timed.
peer_times=$(python3 - "$VELMO_TEST_IMAPS_PORT" "$user" "$VELMO_TEST_CA" "$targets" <<'EOF'
import imaplib, ssl, sys, time
port, user, ca, targets = int(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4])
m = imaplib.IMAP4_SSL('localhost', port, ssl_context=ssl.create_default_context(cafile=ca))
m.login(user, user + '-pass')
m.select('INBOX', readonly=True)
times = []
for k in range(1, targets + 1):
    uid = m.uid('SEARCH', 'HEADER', 'Subject', 'preview-target-%d' % k)[1][0].split()[0].decode()
    start = time.perf_counter()
    typ, data = m.uid('FETCH', uid, '(BODY.PEEK[])')
    elapsed = (time.perf_counter() - start) * 1000
    assert typ == 'OK' and b'preview-end-%d' % k in data[0][1]
    times.append('%.1f' % elapsed)
m.logout()
print(' '.join(times))
EOF
)
read -r -a peer_all <<<"$peer_times"

"$repo/scripts/wine-run" "$dir/VelmoP64.exe" >"$work/program.out" 2>&1 &
program_pid=$!
drive wait-window VelmoCustomMainWndClass --timeout 60 >/dev/null
sleep 1
drive command 40001
wait_rows "$count"
sleep 3

first=$(select_target 1 | field ms)
echo "first selection (the channel connects): $first ms"
idle_times=() busy_times=()
for run in $(seq 1 "$runs"); do
  sleep 1
  t=$(select_target $((1 + run)) | field ms)
  idle_times+=("$t")
  echo "idle run $run: program $t ms, peer ${peer_all[$run]} ms"
done

log=$dir/Velmo.log
listed=$count
for run in $(seq 1 "$runs"); do
  sleep 1
  : >"$log"
  # Times the program's check of the account by its log: the session's start and its LOGOUT.
  python3 - "$log" >"$work/check.times" <<'EOF' &
import sys, time
log = sys.argv[1]
start = None
deadline = time.time() + 600
while time.time() < deadline:
    text = open(log, "rb").read().decode("utf-8", "replace")
    if start is None and "----" in text:
        start = int(time.time() * 1000)
        print(start, flush=True)
    if start is not None and "LOGOUT" in text:
        print(int(time.time() * 1000), flush=True)
        sys.exit(0)
    time.sleep(0.002)
sys.exit(1)
EOF
  watcher=$!
  # The row is found first; it is selected once the check's session has begun in the log.
  select_target $((1 + runs + run)) --when-file "$(winpath "$log")" ---- >"$work/select.out" &
  selecting=$!
  deadline=$(($(now_ms) + 300000))
  while [ ! -s "$work/select.out" ] && [ "$(now_ms)" -lt "$deadline" ]; do sleep 0.01; done
  drive command 40001
  if ! wait "$selecting"; then
    echo "busy run $run: the body was not shown; the preview holds:"
    drive get-text main 2201 | head -c 600
    drive status
    drive list-rows | grep '"selected":true' | head -3
    exit 1
  fi
  line=$(tail -1 "$work/select.out")
  wait "$watcher" || { echo "busy run $run: the check did not end"; exit 1; }
  at=$(field at <<<"$line")
  ended=$(sed -n 2p "$work/check.times")
  [ "$at" -lt "$ended" ] || { echo "busy run $run: the check ($(head -1 "$work/check.times") to $ended) ended before the selection ($at)"; exit 1; }
  t=$(field ms <<<"$line")
  busy_times+=("$t")
  echo "busy run $run: program $t ms, peer ${peer_all[$((runs + run))]} ms (check ran $((ended - at)) ms after the selection)"
  wait_rows "$listed"
done
drive message WM_CLOSE 0 0 >/dev/null || true
for _ in $(seq 1 300); do kill -0 "$program_pid" 2>/dev/null || break; sleep 0.2; done

peer=$(median "${peer_all[@]}")
idle=$(median "${idle_times[@]}")
busy=$(median "${busy_times[@]}")
echo
echo "preview of a header-only 20 KB message in a folder of $count, medians of $runs runs"
echo "imaplib UID FETCH BODY.PEEK[] on an open connection:  $peer ms"
echo "program, first selection (channel connects):           $first ms"
echo "program, channel open, idle:                           $idle ms"
echo "program, channel open, check of the account running:   $busy ms"
python3 -c "print('idle / peer: %.1f, busy / peer: %.1f (goal: within 2 x the peer plus one paint)' % ($idle / $peer, $busy / $peer))"
