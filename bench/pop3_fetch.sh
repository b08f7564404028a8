#!/usr/bin/env bash
# POP3 download benchmark against the local Dovecot of the test servers (tests/servers).
#
#   bench/pop3_fetch.sh [COUNT] [ROUNDS]      (defaults: 10000 messages, 3 rounds)
#
# COUNT messages of about 10 KB go into a mailbox of their own. Each round times, in turn:
# fetchmail delivering the whole mailbox to a command that discards it (one delivery command
# per message: a weak baseline), mpop writing every message straight into a Maildir (the
# baseline to beat), a whole-message check of velmo-tool (ListDownload=1) into an empty
# account, and a headers-only check (ListGetLine 100); and a plain client (Python's poplib)
# asking LIST and RETR for every message in turn over one connection and keeping nothing: the
# floor of a client that waits for each reply (velmo sends its LIST and RETR ahead when the
# server announces PIPELINING, as Dovecot does). velmo-tool's check runs the program's own
# receive cycle. Both clients keep the mail on the server and use
# plain POP3 on 127.0.0.1. The velmo times include Wine's start and saving the account's
# mail file, as a user's run would. The median round of each is reported, with the ratio.
# Needs the 64-bit build (VELMO_BIN, default build/x86_64), fetchmail (scripts/setup) and,
# for its rows, mpop and eatmydata (scripts/setup; the rows are left out without them).
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$repo/scripts/env.sh"
bin=${VELMO_BIN:-$build64}
count=${1:-10000}
rounds=${2:-3}
command -v fetchmail >/dev/null || { echo "fetchmail is not installed (run scripts/setup)"; exit 1; }
[ -f "$bin/velmo-tool.exe" ] || { echo "no $bin/velmo-tool.exe: build first"; exit 1; }

servers=$(mktemp -d /tmp/velmo-bench-servers.XXXXXX)
rmdir "$servers"
work=$(mktemp -d /tmp/velmo-bench.XXXXXX)
cleanup() {
  bash "$repo/tests/servers/stack.sh" stop "$servers" >/dev/null 2>&1 || true
  rm -rf "$work"
  stop_session
}
trap cleanup EXIT
start_wine
bash "$repo/tests/servers/stack.sh" start "$servers" >"$work/stack.log" 2>&1 ||
  { cat "$work/stack.log"; exit 1; }
source "$servers/env.sh"

# A user of the benchmark alone, with COUNT messages of about 10 KB (Japanese text in
# ISO-2022-JP, as most Japanese mail is sent).
user=bench
echo "$user:{PLAIN}$user-pass::::::" >>"$servers/users"
maildir=$servers/mail/$user/Maildir
mkdir -p "$maildir/cur" "$maildir/new" "$maildir/tmp"
python3 - "$maildir" "$count" <<'EOF'
import os, sys, time
maildir, count = sys.argv[1], int(sys.argv[2])
line = "これは性能測定用のメール本文です。受信の速さを比べるための行が続きます。"
jis = line.encode("iso2022_jp")
for n in range(1, count + 1):
    head = ("From: sender%d@velmo.test\r\nTo: %s@velmo.test\r\n"
            "Subject: =?ISO-2022-JP?B?GyRCQC1HPUIsRGobKEI=?= %d\r\n"
            "Date: %s\r\nMessage-ID: <bench-%d@velmo.test>\r\nMIME-Version: 1.0\r\n"
            "Content-Type: text/plain; charset=ISO-2022-JP\r\n"
            "Content-Transfer-Encoding: 7bit\r\n\r\n"
            % (n % 50, "bench", n,
               time.strftime("%a, %d %b %Y %H:%M:%S +0900", time.gmtime(1700000000 + n)), n))
    body = b"".join(jis + (" %d-%d\r\n" % (n, i)).encode() for i in range(1, 112))
    name = "%d.M%dP%d.bench" % (1700000000 + n, n, os.getpid())
    with open(os.path.join(maildir, "new", name), "wb") as f:
        f.write(head.encode("ascii") + body)
EOF
chown -R nobody:nogroup "$servers/mail/$user"
bytes=$(du -sb "$maildir/new" | cut -f1)

# Dovecot indexes the new mailbox on its first access; neither client should pay for that.
python3 - "$VELMO_TEST_POP3_PORT" "$user" <<'EOF'
import poplib, sys
p = poplib.POP3("127.0.0.1", int(sys.argv[1]))
p.user(sys.argv[2]); p.pass_(sys.argv[2] + "-pass")
print("mailbox: %d messages, %d bytes on the server" % p.stat())
p.uidl(); p.quit()
EOF

winpath() { printf 'Z:%s' "$1" | tr '/' '\\'; }
velmo_home() {  # dir general-lines...
  local dir=$1
  shift
  rm -rf "$dir"
  mkdir -p "$dir"
  {
    echo "[GENERAL]"
    printf '%s\n' "MailBoxCnt=1" "$@"
    echo "[MAILBOX-0]"
    printf '%s\n' "Name=\"$user\"" "Server=\"127.0.0.1\"" "Port=$VELMO_TEST_POP3_PORT" "User=\"$user\""
  } >"$dir/settings.txt"
  { printf '\xff\xfe'; iconv -f UTF-8 -t UTF-16LE "$dir/settings.txt"; } >"$dir/Velmo.ini"
  printf '%s\n' "$user-pass" |
    "$repo/scripts/wine-run" "$bin/velmo-tool.exe" --home "$(winpath "$dir")" set-password "$user" pop
}
now_ms() { echo $(($(date +%s%N) / 1000000)); }
times_fetchmail="" times_whole="" times_headers="" times_mpop="" times_mpop_nosync="" times_floor=""
note() { printf -v "$1" '%s %s' "${!1}" "$2"; }  # variable ms
median() { printf '%s\n' $1 | sort -n | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}'; }

export HOME=$work/fetchmail-home
mkdir -p "$HOME"
cat >"$HOME/.fetchmailrc" <<EOF
set no bouncemail
poll 127.0.0.1 service $VELMO_TEST_POP3_PORT protocol POP3
  user "$user" password "$user-pass"
  keep fetchall no rewrite sslproto ""
  mda "cat >/dev/null"
EOF
chmod 600 "$HOME/.fetchmailrc"

for round in $(seq 1 "$rounds"); do
  rm -f "$HOME/.fetchids"
  start=$(now_ms)
  fetchmail --nodetach --fetchmailrc "$HOME/.fetchmailrc" >"$work/fetchmail.log" 2>&1 ||
    { cat "$work/fetchmail.log"; exit 1; }
  t=$(($(now_ms) - start))
  got=$(grep -c "^reading message" "$work/fetchmail.log" || true)
  [ "$got" = "$count" ] || { echo "fetchmail delivered $got of $count"; tail "$work/fetchmail.log"; exit 1; }
  note times_fetchmail $t
  echo "round $round: fetchmail                 $t ms"

  if command -v mpop >/dev/null; then
    rm -rf "$work/mpop"
    mkdir -p "$work/mpop/cur" "$work/mpop/new" "$work/mpop/tmp"
    start=$(now_ms)
    mpop --host=127.0.0.1 --port="$VELMO_TEST_POP3_PORT" --tls=off --auth=user --user="$user" \
      --passwordeval="echo $user-pass" --keep=on --only-new=off \
      --uidls-file="$work/mpop.uidls" --delivery=maildir,"$work/mpop" --quiet \
      >"$work/mpop.log" 2>&1 || { cat "$work/mpop.log"; exit 1; }
    t=$(($(now_ms) - start))
    got=$(find "$work/mpop/new" "$work/mpop/cur" -type f | wc -l)
    [ "$got" = "$count" ] || { echo "mpop delivered $got of $count"; exit 1; }
    note times_mpop $t
    echo "round $round: mpop                      $t ms"
    if command -v eatmydata >/dev/null; then
      # The same pull without mpop's flush per message, at velmo's durability.
      rm -rf "$work/mpop" "$work/mpop.uidls"
      mkdir -p "$work/mpop/cur" "$work/mpop/new" "$work/mpop/tmp"
      start=$(now_ms)
      eatmydata mpop --host=127.0.0.1 --port="$VELMO_TEST_POP3_PORT" --tls=off --auth=user \
        --user="$user" --passwordeval="echo $user-pass" --keep=on --only-new=off \
        --uidls-file="$work/mpop.uidls" --delivery=maildir,"$work/mpop" --quiet \
        >"$work/mpop.log" 2>&1 || { cat "$work/mpop.log"; exit 1; }
      t=$(($(now_ms) - start))
      note times_mpop_nosync $t
      echo "round $round: mpop under eatmydata      $t ms"
    fi
  fi

  start=$(now_ms)
  python3 - "$VELMO_TEST_POP3_PORT" "$user" "$count" <<'EOF' || { echo "the plain client failed"; exit 1; }
import poplib, sys
p = poplib.POP3("127.0.0.1", int(sys.argv[1]))
p.user(sys.argv[2]); p.pass_(sys.argv[2] + "-pass")
count = p.stat()[0]
assert count == int(sys.argv[3]), count
p.uidl()
for n in range(1, count + 1):
    p.list(n)
    p.retr(n)
p.quit()
EOF
  t=$(($(now_ms) - start))
  note times_floor $t
  echo "round $round: plain client (one by one) $t ms"

  velmo_home "$work/whole" "ListDownload=1"
  start=$(now_ms)
  out=$("$repo/scripts/wine-run" "$bin/velmo-tool.exe" --home "$(winpath "$work/whole")" check)
  t=$(($(now_ms) - start))
  [ "$out" = "$user: new $count" ] || { echo "velmo whole-message check: $out"; exit 1; }
  note times_whole $t
  echo "round $round: velmo whole messages      $t ms"

  velmo_home "$work/headers" "ListDownload=0"
  start=$(now_ms)
  out=$("$repo/scripts/wine-run" "$bin/velmo-tool.exe" --home "$(winpath "$work/headers")" check)
  t=$(($(now_ms) - start))
  [ "$out" = "$user: new $count" ] || { echo "velmo headers-only check: $out"; exit 1; }
  note times_headers $t
  echo "round $round: velmo headers only        $t ms"
done
med_fetchmail=$(median "$times_fetchmail")
med_whole=$(median "$times_whole")
med_headers=$(median "$times_headers")
med_mpop=$(median "$times_mpop")
med_mpop_nosync=$(median "$times_mpop_nosync")
med_floor=$(median "$times_floor")

ratio=$(python3 -c "print('%.2f' % ($med_whole / $med_fetchmail))")
echo
echo "messages:                 $count ($((bytes / count)) bytes each on average)"
echo "fetchmail (baseline):     $med_fetchmail ms"
echo "velmo, whole messages:    $med_whole ms"
echo "velmo / fetchmail:        $ratio (below 1 = faster than fetchmail)"
echo "velmo, headers only:      $med_headers ms"
echo "plain client, one by one: $med_floor ms"
echo "velmo / plain client:     $(python3 -c "print('%.2f' % ($med_whole / $med_floor))")"
if [ -n "$med_mpop" ]; then
  echo "mpop (Maildir):           $med_mpop ms"
  echo "velmo / mpop:             $(python3 -c "print('%.2f' % ($med_whole / $med_mpop))") (below 1 = faster than mpop)"
fi
if [ -n "$med_mpop_nosync" ]; then
  echo "mpop, eatmydata:          $med_mpop_nosync ms"
  echo "velmo / mpop, eatmydata:  $(python3 -c "print('%.2f' % ($med_whole / $med_mpop_nosync))") (below 1 = faster)"
fi
