#!/usr/bin/env bash
# What the push stop adds to the exit: the running VelmoP64.exe with four IMAPS accounts
# closed with WM_CLOSE, timed until its process is gone, once with ImapPushMode=2 (four
# watchers in IDLE and the preview channel connected: five connections to Dovecot, counted
# with ss before the close) and once with push off and nothing connected, in the same run.
#
#   bench/push_exit.sh [RUNS]   (default 3)
#
# Each run starts from a new program folder whose first account was checked with
# ImapLazyBody=1 (200 header-only messages); with push on, one of them is selected, which
# opens the channel. The time runs from WM_CLOSE posted (after velmo-drive's start) to the
# process's end. Medians of RUNS runs of each, and their difference. Needs the 64-bit build
# (VELMO_BIN, default build/x86_64) with velmo-drive, Xvfb (a private display is started
# when DISPLAY is unset), Dovecot (tests/servers) and ss (iproute2).
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$repo/scripts/env.sh"
source "$repo/bench/program_lib.sh"
bin=${VELMO_BIN:-$build64}
runs=${1:-3}
command -v ss >/dev/null || { echo "ss (Debian package iproute2) is needed"; exit 2; }
bench_need_exes

bench_start

count=200
for a in 0 1 2 3; do
  user=exit$a
  echo "$user:{PLAIN}$user-pass::::::" >>"$servers/users"
  maildir=$servers/mail/$user/Maildir
  mkdir -p "$maildir/cur" "$maildir/new" "$maildir/tmp"
  python3 - "$maildir" "$([ $a = 0 ] && echo $count || echo 1)" "$user" <<'EOF'
import os, sys
maildir, count, user = sys.argv[1], int(sys.argv[2]), sys.argv[3]
for n in range(1, count + 1):
    text = ("From: sender@velmo.test\r\nTo: %s@velmo.test\r\nSubject: exit bench %d\r\n"
            "Date: Mon, 04 Jan 2027 10:%02d:%02d +0000\r\nMessage-ID: <exit-%s-%d@velmo.test>\r\n\r\n"
            % (user, n, n // 60 % 60, n % 60, user, n)
            + "a line of the body of a message for the exit benchmark.\r\n" * 40)
    with open(os.path.join(maildir, "new", "%d.M%d.exit" % (1700000000 + n, n)), "wb") as f:
        f.write(text.encode("ascii"))
EOF
done
chown -R nobody:nogroup "$servers/mail"

dir=$work/program
home() {  # push mode
  rm -rf "$dir"
  mkdir -p "$dir"
  cp "$bin/VelmoP64.exe" "$dir/"
  {
    printf '%s\n' "[GENERAL]" "MailBoxCnt=4" "ListDownload=1" "ImapLazyBody=1" "ImapPartialKB=0" \
      "ImapMaxConnections=2" "ImapPushMode=$1" "UpdateCheckOnStartup=0"
    for a in 0 1 2 3; do
      printf '%s\n' "[MAILBOX-$a]" "Name=\"exit$a\"" "User=\"exit$a\"" "ReceiveProtocol=1" \
        "Server=\"localhost\"" "Port=$VELMO_TEST_IMAPS_PORT" "PopSSL=1" "PopSSLType=0" \
        "PopSSLVerify=1" "ImapDays=0" "ReceiveCacheId=\"7777777777777777777777777777777$a\""
    done
  } >"$dir/settings.txt"
  { printf '\xff\xfe'; iconv -f UTF-8 -t UTF-16LE "$dir/settings.txt"; } >"$dir/Velmo.ini"
  for a in 0 1 2 3; do
    printf '%s\n' "exit$a-pass" |
      "$repo/scripts/wine-run" "$bin/velmo-tool.exe" --home "$(winpath "$dir")" set-password "exit$a" \
        pop >/dev/null
  done
}
drive() { "$repo/scripts/wine-run" "$bin/velmo-drive.exe" --exe "$(winpath "$dir/VelmoP64.exe")" "$@"; }
connections() { ss -tnH state established "( dport = :$VELMO_TEST_IMAPS_PORT )" | wc -l; }
shown_rows() {
  drive status 2>/dev/null | python3 -c "
import json, re, sys
for line in sys.stdin:
    part = json.loads(line)
    if part['part'] == 0:
        m = re.match(r'表示 (\d+)', part['text']); print(m.group(1) if m else 0); break
else:
    print(0)"
}

exit_run() {  # push mode: prints the exit's time in ms
  local mode=$1 want=0 deadline
  home "$mode"
  "$repo/scripts/wine-run" "$dir/VelmoP64.exe" >"$work/program.out" 2>&1 &
  program_pid=$!
  drive wait-window VelmoCustomMainWndClass --timeout 60 >/dev/null
  sleep 1
  drive command 40001
  deadline=$(($(now_ms) + 120000))
  until [ "$(shown_rows)" -ge "$count" ]; do
    [ "$(now_ms)" -lt "$deadline" ] || { echo "the first account's check did not end" >&2; exit 1; }
    sleep 0.2
  done
  if [ "$mode" = 2 ]; then
    sleep 1
    drive select-row --match "exit bench 150" --wait-text 2201 "for the exit benchmark" >/dev/null
    want=5
  fi
  # The watchers come up on the program's push ticks.
  deadline=$(($(now_ms) + 60000))
  until [ "$(connections)" -eq "$want" ]; do
    [ "$(now_ms)" -lt "$deadline" ] ||
      { echo "push mode $mode: $(connections) connections, not $want" >&2; exit 1; }
    sleep 0.2
  done
  sleep 2
  [ "$(connections)" -eq "$want" ] || { echo "push mode $mode: the connections changed" >&2; exit 1; }
  drive message WM_CLOSE 0 0 >/dev/null
  local start
  start=$(now_ms)
  deadline=$((start + 60000))
  while kill -0 "$program_pid" 2>/dev/null; do
    [ "$(now_ms)" -lt "$deadline" ] || { echo "push mode $mode: no exit within 60 s" >&2; exit 1; }
    sleep 0.005
  done
  echo $(($(now_ms) - start))
  program_pid=""
}

off_times=() on_times=()
for run in $(seq 1 "$runs"); do
  t=$(exit_run 0)
  off_times+=("$t")
  u=$(exit_run 2)
  on_times+=("$u")
  echo "run $run: exit with push off $t ms, with four watchers and the preview channel $u ms"
done
off=$(median "${off_times[@]}")
on=$(median "${on_times[@]}")
echo
echo "exit, medians of $runs runs"
echo "push off, nothing connected:                $off ms"
echo "four watchers and the preview channel:      $on ms"
echo "the push stop adds:                         $((on - off)) ms (goal under 300)"
