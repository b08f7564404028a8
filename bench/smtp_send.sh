#!/usr/bin/env bash
# SMTP send benchmark against the local Postfix of the test servers (tests/servers).
#
#   bench/smtp_send.sh [COUNT] [ROUNDS]      (defaults: 1000 messages, 3 rounds)
#
# COUNT messages of about 10 KB (Japanese text in ISO-2022-JP) are sent to a mailbox of the
# benchmark, in each round: by msmtp (the baseline), one process per message as msmtp is
# used, and by velmo-tool send from a send box holding all of them (one process and one
# connection; after every message its sent mark reaches the disk, as the program does it, and
# the whole box is saved once at the end; velmo-tool's send runs the program's own send
# cycle), and the floor: one plain client (Python's smtplib)
# sending all of them over one connection, and velmo-tool once more under eatmydata (what the
# flush of every sent mark costs). All use
# STARTTLS with certificate verification and AUTH PLAIN on the submission port. The median
# round of each is reported, with the ratio. Then one message with a 50 MB attachment is
# sent by velmo-tool and timed. The velmo times include Wine's start and loading and saving
# the boxes. Needs the 64-bit build (VELMO_BIN, default build/x86_64) and msmtp
# (scripts/setup).
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=$(mktemp -d /tmp/velmo-bench.XXXXXX)
# A Wine prefix of its own: it trusts this run's CA and nothing of an earlier run.
export VELMO_WINEPREFIX=$work/wineprefix
source "$repo/scripts/env.sh"
bin=${VELMO_BIN:-$build64}
count=${1:-1000}
rounds=${2:-3}
command -v msmtp >/dev/null || { echo "msmtp is not installed (run scripts/setup)"; exit 1; }
[ -f "$bin/velmo-tool.exe" ] || { echo "no $bin/velmo-tool.exe: build first"; exit 1; }

servers=$(mktemp -d /tmp/velmo-bench-servers.XXXXXX)
rmdir "$servers"
cleanup() {
  bash "$repo/tests/servers/stack.sh" stop "$servers" >/dev/null 2>&1 || true
  stop_session
  rm -rf "$work"
}
trap cleanup EXIT
start_wine
bash "$repo/tests/servers/stack.sh" start "$servers" >"$work/stack.log" 2>&1 ||
  { cat "$work/stack.log"; exit 1; }
source "$servers/env.sh"
winpath() { printf 'Z:%s' "$1" | tr '/' '\\'; }
tool() {  # dir args...
  local dir=$1
  shift
  "$repo/scripts/wine-run" "$bin/velmo-tool.exe" --home "$(winpath "$dir")" "$@"
}
"$repo/scripts/wine-run" "$bin/velmo-tool.exe" trust-ca "$(winpath "$VELMO_TEST_CA")" >/dev/null

for u in benchfrom benchto; do
  echo "$u:{PLAIN}$u-pass::::::" >>"$servers/users"
  mkdir -p "$servers/mail/$u/Maildir/"{cur,new,tmp}
done
chown -R nobody:nogroup "$servers/mail"
delivered() { find "$servers/mail/benchto/Maildir/new" "$servers/mail/benchto/Maildir/cur" -type f | wc -l; }
clear_mailbox() { find "$servers/mail/benchto/Maildir/new" "$servers/mail/benchto/Maildir/cur" -type f -delete; }
# Postfix delivers in the background: a run ends when every message is in the mailbox.
wait_delivered() {  # count
  for _ in $(seq 1 1200); do
    [ "$(delivered)" -ge "$1" ] && return 0
    sleep 0.1
  done
  echo "only $(delivered) of $1 delivered"
  exit 1
}

velmo_home() {  # dir
  local dir=$1
  rm -rf "$dir"
  mkdir -p "$dir"
  {
    echo "[GENERAL]"
    echo "MailBoxCnt=1"
    echo "[MAILBOX-0]"
    printf '%s\n' 'Name="benchfrom"' 'Server="localhost"' "Port=$VELMO_TEST_POP3_PORT" \
      'User="benchfrom"' 'MailAddress="benchfrom@velmo.test"' 'SmtpServer="localhost"' \
      "SmtpPort=$VELMO_TEST_SUBMISSION_PORT" SmtpSSL=1 SmtpSSLType=4 SmtpSSLVerify=1 \
      SmtpAuth=1 SmtpAuthType=3
  } >"$dir/settings.txt"
  { printf '\xff\xfe'; iconv -f UTF-8 -t UTF-16LE "$dir/settings.txt"; } >"$dir/Velmo.ini"
  printf 'benchfrom-pass\n' | tool "$dir" set-password benchfrom pop >/dev/null
}

# The body: about 10 KB of Japanese text.
python3 - "$work/body.txt" <<'EOF'
import sys
line = "これは性能測定用のメール本文です。送信の速さを比べるための行が続きます。"
open(sys.argv[1], "w", encoding="utf-8").write(
    "".join("%s %d\n" % (line, i) for i in range(1, 112)))
EOF

# The send box with COUNT marked messages: one queued the normal way, copied COUNT times
# with its subject numbered.
velmo_home "$work/template"
tool "$work/template" queue --account benchfrom --to benchto@velmo.test --subject "bench 0" \
  --charset ISO-2022-JP --encoding 0 <"$work/body.txt" >/dev/null
python3 - "$work/template/SendBox.dat" "$work/SendBox.dat" "$count" <<'EOF'
import sys
raw = open(sys.argv[1], "rb").read()
bom = b"\xef\xbb\xbf" if raw.startswith(b"\xef\xbb\xbf") else b""
block = raw[len(bom):]
assert block.count(b"Subject: bench 0\r\n") == 1
with open(sys.argv[2], "wb") as f:
    f.write(bom)
    for n in range(1, int(sys.argv[3]) + 1):
        f.write(block.replace(b"Subject: bench 0\r\n", b"Subject: bench %d\r\n" % n))
EOF

# The same messages for msmtp, as a mail client hands them over.
mkdir -p "$work/eml"
python3 - "$work/body.txt" "$work/eml" "$count" <<'EOF'
import email.utils, os, sys
body = open(sys.argv[1], encoding="utf-8").read().replace("\n", "\r\n").encode("iso2022_jp")
for n in range(1, int(sys.argv[3]) + 1):
    head = ("From: <benchfrom@velmo.test>\r\nTo: benchto@velmo.test\r\nDate: %s\r\n"
            "Subject: bench %d\r\nMessage-Id: <bench-%d@velmo.test>\r\nMIME-Version: 1.0\r\n"
            "Content-Type: text/plain; charset=\"ISO-2022-JP\"\r\n"
            "Content-Transfer-Encoding: 7bit\r\n\r\n" % (email.utils.formatdate(), n, n))
    open(os.path.join(sys.argv[2], "%d.eml" % n), "wb").write(head.encode() + body)
EOF
bytes=$(du -sb "$work/eml" | cut -f1)
cat >"$work/msmtprc" <<EOF
account bench
host localhost
port $VELMO_TEST_SUBMISSION_PORT
from benchfrom@velmo.test
tls on
tls_starttls on
tls_trust_file $VELMO_TEST_CA
auth plain
user benchfrom
password benchfrom-pass
account default : bench
EOF
chmod 600 "$work/msmtprc"

now_ms() { echo $(($(date +%s%N) / 1000000)); }
times_msmtp="" times_velmo="" times_floor="" times_nosync=""
note() { printf -v "$1" '%s %s' "${!1}" "$2"; }  # variable ms
median() { printf '%s\n' $1 | sort -n | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}'; }

for round in $(seq 1 "$rounds"); do
  clear_mailbox
  start=$(now_ms)
  for n in $(seq 1 "$count"); do
    msmtp -C "$work/msmtprc" benchto@velmo.test <"$work/eml/$n.eml" ||
      { echo "msmtp failed on message $n"; exit 1; }
  done
  wait_delivered "$count"
  t=$(($(now_ms) - start))
  note times_msmtp $t
  echo "round $round: msmtp       $t ms"

  clear_mailbox
  start=$(now_ms)
  python3 - "$VELMO_TEST_SUBMISSION_PORT" "$VELMO_TEST_CA" "$work/eml" "$count" <<'EOF' ||
import os, smtplib, ssl, sys
port, ca, folder, count = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
s = smtplib.SMTP("localhost", int(port))
s.starttls(context=ssl.create_default_context(cafile=ca))
s.login("benchfrom", "benchfrom-pass")
for n in range(1, count + 1):
    s.sendmail("benchfrom@velmo.test", ["benchto@velmo.test"],
               open(os.path.join(folder, "%d.eml" % n), "rb").read())
s.quit()
EOF
    { echo "the single-connection client failed"; exit 1; }
  wait_delivered "$count"
  t=$(($(now_ms) - start))
  note times_floor $t
  echo "round $round: one connection $t ms"

  clear_mailbox
  velmo_home "$work/velmo"
  cp "$work/SendBox.dat" "$work/velmo/SendBox.dat"
  start=$(now_ms)
  tool "$work/velmo" send >"$work/velmo.out" || { tail -3 "$work/velmo.out"; exit 1; }
  wait_delivered "$count"
  t=$(($(now_ms) - start))
  sent=$(grep -c ': sent$' "$work/velmo.out" || true)
  [ "$sent" = "$count" ] || { echo "velmo sent $sent of $count"; exit 1; }
  note times_velmo $t
  echo "round $round: velmo-tool  $t ms"

  # The same without the flush of every sent mark: what the store's promise costs here.
  if command -v eatmydata >/dev/null; then
    clear_mailbox
    velmo_home "$work/velmo"
    cp "$work/SendBox.dat" "$work/velmo/SendBox.dat"
    start=$(now_ms)
    eatmydata "$repo/scripts/wine-run" "$bin/velmo-tool.exe" --home "$(winpath "$work/velmo")" \
      send >"$work/velmo.out" || { tail -3 "$work/velmo.out"; exit 1; }
    wait_delivered "$count"
    t=$(($(now_ms) - start))
    note times_nosync $t
    echo "round $round: velmo-tool under eatmydata  $t ms"
  fi
done
med_msmtp=$(median "$times_msmtp")
med_velmo=$(median "$times_velmo")
med_floor=$(median "$times_floor")

# One message with a 50 MB attachment.
clear_mailbox
head -c 52428800 /dev/urandom >"$work/large.bin"
velmo_home "$work/large"
printf 'large attachment\n' | tool "$work/large" queue --account benchfrom \
  --to benchto@velmo.test --subject large --attach "$(winpath "$work/large.bin")" >/dev/null
start=$(now_ms)
tool "$work/large" send >"$work/large.out" || { cat "$work/large.out"; exit 1; }
wait_delivered 1
large=$(($(now_ms) - start))

ratio=$(python3 -c "print('%.2f' % ($med_velmo / $med_msmtp))")
echo
echo "messages:                   $count ($((bytes / count)) bytes each on average)"
echo "msmtp (baseline):           $med_msmtp ms"
echo "velmo-tool send:            $med_velmo ms"
echo "velmo / msmtp:              $ratio (below 1 = faster than msmtp)"
echo "one connection (floor):     $med_floor ms"
echo "velmo / floor:              $(python3 -c "print('%.2f' % ($med_velmo / $med_floor))")"
if [ -n "$times_nosync" ]; then
  med_nosync=$(median "$times_nosync")
  echo "velmo-tool under eatmydata: $med_nosync ms (no flush per sent mark)"
  echo "that / floor:               $(python3 -c "print('%.2f' % ($med_nosync / $med_floor))")"
fi
echo "one 50 MB attachment:       $large ms"
