#!/usr/bin/env bash
# The program's own receive path against the engine's: a first check of a new account with
# COUNT messages of about 10 KB in the running VelmoP64.exe (command 40001 posted with
# velmo-drive, timed until the status bar counts every message in the list) against
# velmo-tool `check` of the same account, in the same run.
#
#   bench/program_check.sh [pop3|imap|imap-recheck] [COUNT] [RUNS]   (defaults: pop3, 10000, 3)
#
# imap-recheck: after the first check, the program checks the unchanged folder twice more
# (40001 again), each timed from the session's start in its log to its LOGOUT there; the
# second against mbsync re-syncing the same unchanged folder (FSync no, after its own first
# pull and first re-sync).
#
# Each run starts from an empty account. The program's time runs from the posted command
# to the last row; velmo-tool's from its start to its end (Wine's start included, which
# favours the program). Medians of RUNS runs each, and their ratio. Needs the 64-bit build
# (VELMO_BIN, default build/x86_64) with velmo-drive, Xvfb (a private display is started
# when DISPLAY is unset), Dovecot and Postfix (tests/servers).
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$repo/scripts/env.sh"
source "$repo/bench/program_lib.sh"
bin=${VELMO_BIN:-$build64}
protocol=${1:-pop3}
count=${2:-10000}
runs=${3:-3}
recheck=""
[ "$protocol" = imap-recheck ] && { protocol=imap; recheck=1; }
case "$protocol" in pop3 | imap) ;; *) echo "usage: $0 [pop3|imap|imap-recheck] [COUNT] [RUNS]"; exit 2 ;; esac
[ -z "$recheck" ] || command -v mbsync >/dev/null || { echo "mbsync (Debian package isync) is needed"; exit 2; }
bench_need_exes

bench_start

user=bench
echo "$user:{PLAIN}$user-pass::::::" >>"$servers/users"
maildir=$servers/mail/$user/Maildir
mkdir -p "$maildir/cur" "$maildir/new" "$maildir/tmp"
python3 - "$maildir" "$count" <<'EOF'
import os, sys, time
maildir, count = sys.argv[1], int(sys.argv[2])
jis = "これは性能測定用のメール本文です。受信の速さを比べるための行が続きます。".encode("iso2022_jp")
for n in range(1, count + 1):
    head = ("From: sender%d@velmo.test\r\nTo: bench@velmo.test\r\n"
            "Subject: =?ISO-2022-JP?B?GyRCQC1HPUIsRGobKEI=?= %d\r\n"
            "Date: %s\r\nMessage-ID: <bench-%d@velmo.test>\r\nMIME-Version: 1.0\r\n"
            "Content-Type: text/plain; charset=ISO-2022-JP\r\n\r\n"
            % (n % 50, n, time.strftime("%a, %d %b %Y %H:%M:%S +0900",
                                        time.gmtime(1700000000 + n)), n))
    body = b"".join(jis + (" %d-%d\r\n" % (n, i)).encode() for i in range(1, 112))
    name = "%d.M%dP%d.bench" % (1700000000 + n, n, os.getpid())
    with open(os.path.join(maildir, "new", name), "wb") as f:
        f.write(head.encode("ascii") + body)
EOF
chown -R nobody:nogroup "$servers/mail/$user"
# Dovecot indexes the new mailbox on its first access; neither client pays for that.
python3 -c "
import imaplib; m = imaplib.IMAP4('127.0.0.1', $VELMO_TEST_IMAP_PORT); m.login('$user', '$user-pass')
print('folder:', m.select('INBOX')[1][0].decode(), 'messages'); m.logout()"

home() {  # dir: a program folder with the account and nothing received yet
  local dir=$1
  rm -rf "$dir"
  mkdir -p "$dir"
  cp "$bin/VelmoP64.exe" "$dir/"
  {
    printf '%s\n' "[GENERAL]" "MailBoxCnt=1" "ListDownload=1" "ImapLazyBody=0" "ImapPartialKB=0" \
      "UpdateCheckOnStartup=0" "SocLog=${recheck:-0}" "[MAILBOX-0]" "Name=\"$user\"" "User=\"$user\""
    if [ "$protocol" = pop3 ]; then
      printf '%s\n' "Server=\"127.0.0.1\"" "Port=$VELMO_TEST_POP3_PORT"
    else
      printf '%s\n' "ReceiveProtocol=1" "Server=\"localhost\"" "Port=$VELMO_TEST_IMAPS_PORT" \
        "PopSSL=1" "PopSSLType=0" "PopSSLVerify=1" "ImapDays=0" \
        "ReceiveCacheId=\"00112233445566778899aabbccddeeff\""
    fi
  } >"$dir/settings.txt"
  { printf '\xff\xfe'; iconv -f UTF-8 -t UTF-16LE "$dir/settings.txt"; } >"$dir/Velmo.ini"
  printf '%s\n' "$user-pass" |
    "$repo/scripts/wine-run" "$bin/velmo-tool.exe" --home "$(winpath "$dir")" set-password "$user" pop \
      >/dev/null
}
drive() { "$repo/scripts/wine-run" "$bin/velmo-drive.exe" --exe "$(winpath "$work/program/VelmoP64.exe")" "$@"; }

# From the session's separator line in the log to its LOGOUT line: the re-check as the
# program runs it, without velmo-drive's start.
recheck_program() {  # log
  local log=$1
  : >"$log"
  python3 - "$log" "$work/timeline.txt" <<'EOF' &
import sys, time
log, timeline = sys.argv[1], sys.argv[2]
start = None
seen = 0
lines = []
deadline = time.time() + 120
open(log + ".ready", "w").close()
while time.time() < deadline:
    text = open(log, "rb").read().decode("utf-8", "replace").splitlines()
    now = time.time()
    if start is None and any("----" in line for line in text):
        start = now
    if start is not None:
        for line in text[seen:]:
            lines.append("%6d ms  %s" % (round((now - start) * 1000), line))
        seen = len(text)
        if any("LOGOUT" in line for line in text):
            open(timeline, "w").write("\n".join(lines) + "\n")
            print(round((now - start) * 1000))
            sys.exit(0)
    time.sleep(0.001)
sys.exit(1)
EOF
  local watcher=$!
  # The command goes out once the watcher reads the log.
  for _ in $(seq 1 500); do [ -e "$log.ready" ] && break; sleep 0.01; done
  rm -f "$log.ready"
  drive command 40001 >/dev/null
  wait "$watcher"
}
mbsync_rc() {  # file folder
  cat >"$1" <<EOF
FSync no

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
mbsync_times=()
if [ -n "$recheck" ]; then
  mkdir -p "$work/mbsync"
  mbsync_rc "$work/mbsyncrc" "$work/mbsync"
  # Its first pull, and the first re-sync after it (which still updates its local folder).
  mbsync -q -c "$work/mbsyncrc" bench
  mbsync -q -c "$work/mbsyncrc" bench
  for run in $(seq 1 "$runs"); do
    start=$(now_ms)
    mbsync -q -c "$work/mbsyncrc" bench
    mbsync_times+=($(($(now_ms) - start)))
  done
fi

tool_times=() program_times=() first_times=() recheck_times=()
for run in $(seq 1 "$runs"); do
  home "$work/tool"
  start=$(now_ms)
  out=$("$repo/scripts/wine-run" "$bin/velmo-tool.exe" --home "$(winpath "$work/tool")" check)
  t=$(($(now_ms) - start))
  [ "$out" = "$user: new $count" ] || { echo "velmo-tool check: $out"; exit 1; }
  tool_times+=("$t")
  echo "run $run: velmo-tool check   $t ms"

  home "$work/program"
  "$repo/scripts/wine-run" "$work/program/VelmoP64.exe" >"$work/program.out" 2>&1 &
  program_pid=$!
  drive wait-window VelmoCustomMainWndClass --timeout 60 >/dev/null
  sleep 1
  start=$(now_ms)
  drive command 40001
  shown=0
  deadline=$((start + 1800 * 1000))
  while [ "$(now_ms)" -lt "$deadline" ]; do
    # "表示 N/ サーバ M": the rows the list holds.
    shown=$(drive status 2>/dev/null | python3 -c "
import json, re, sys
for line in sys.stdin:
    part = json.loads(line)
    if part['part'] == 0:
        m = re.match(r'表示 (\d+)', part['text']); print(m.group(1) if m else 0); break
else:
    print(0)")
    [ "$shown" -ge "$count" ] && break
    sleep 0.2
  done
  t=$(($(now_ms) - start))
  [ "$shown" -ge "$count" ] || { echo "the program listed $shown of $count"; exit 1; }
  program_times+=("$t")
  echo "run $run: program check      $t ms"
  if [ -n "$recheck" ]; then
    # For a while after the pull the server's answer to SELECT can take about 200 ms
    # (velmo-tool sees the same; the log timeline below shows it). The first re-check after
    # a pause; the second one is timed against mbsync's steady re-sync.
    sleep 3
    t=$(recheck_program "$work/program/Velmo.log") || { echo "no re-check in the log"; exit 1; }
    first_times+=("$t")
    sleep 1
    t=$(recheck_program "$work/program/Velmo.log") || { echo "no re-check in the log"; exit 1; }
    recheck_times+=("$t")
    echo "run $run: program re-check   ${first_times[-1]} ms, again $t ms (mbsync ${mbsync_times[$((run - 1))]} ms)"
  fi
  drive message WM_CLOSE 0 0 >/dev/null || true
  for _ in $(seq 1 300); do kill -0 "$program_pid" 2>/dev/null || break; sleep 0.2; done
  kill -9 "$program_pid" 2>/dev/null || true
  program_pid=""
done

tool=$(median "${tool_times[@]}")
program=$(median "${program_times[@]}")
echo
echo "$protocol, $count messages, medians of $runs runs"
echo "velmo-tool check:  $tool ms"
echo "program check:     $program ms"
echo "program / tool:    $(python3 -c "print('%.2f' % ($program / $tool))") (goal 1.2 or less)"
if [ -n "$recheck" ]; then
  again=$(median "${recheck_times[@]}")
  peer=$(median "${mbsync_times[@]}")
  echo "program first re-check:       $(median "${first_times[@]}") ms"
  echo "program re-check, no change:  $again ms"
  echo "mbsync re-sync, no change:    $peer ms"
  echo "re-check / mbsync:            $(python3 -c "print('%.2f' % ($again / $peer))") (goal 2 or less)"
  echo "the last re-check in the program's log, by the time each line appeared:"
  cat "$work/timeline.txt"
fi
