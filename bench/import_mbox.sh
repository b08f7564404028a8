#!/usr/bin/env bash
# Import benchmark: an mbox of COUNT generated messages (about 3 KB each, Japanese and
# ASCII, some multipart) brought into the save box of an empty program folder with
# velmo-tool import, against Python's mailbox module reading every message of the same
# file (each message parsed into a message object, as an import must). The velmo time
# includes Wine's start, loading the empty settings and saving the box file, as a user's
# run would. Best of ROUNDS is reported, with the ratio.
#
#   bench/import_mbox.sh [COUNT] [ROUNDS]      (defaults: 100000 messages, 2 rounds)
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$repo/scripts/env.sh"
bin=${VELMO_BIN:-$build64}
count=${1:-100000}
rounds=${2:-2}
[ -f "$bin/velmo-tool.exe" ] || { echo "no $bin/velmo-tool.exe: build first"; exit 1; }
work=$(mktemp -d /tmp/velmo-bench.XXXXXX)
cleanup() {
  rm -rf "$work"
  stop_session
}
trap cleanup EXIT
start_wine

python3 - "$work/in.mbox" "$count" <<'PY'
import sys, random
path, count = sys.argv[1], int(sys.argv[2])
rnd = random.Random(1)
words = ["会議", "資料", "確認", "お願い", "hello", "report", "schedule", "予定", "了解"]
with open(path, "wb") as f:
    for i in range(count):
        body = "\n".join(" ".join(rnd.choice(words) for _ in range(12)) for _ in range(40))
        head = (f"From sender{i % 97}@example.jp Mon Jan  4 00:00:00 2027\n"
                f"From: =?UTF-8?B?5bGx55Sw?= <sender{i % 97}@example.jp>\n"
                f"To: user@example.jp\nSubject: =?UTF-8?B?5Lya6K2w?= {i}\n"
                f"Date: Mon, 04 Jan 2027 09:{i % 60:02d}:00 +0900\n"
                f"Message-ID: <m{i}@example.jp>\n")
        if i % 10 == 0:
            head += f"In-Reply-To: <m{i - 1}@example.jp>\n"
        text = head + 'Content-Type: text/plain; charset="utf-8"\nContent-Transfer-Encoding: 8bit\n\n' + body + "\nFrom the desk of\n\n"
        f.write(text.encode("utf-8").replace(b"\nFrom the", b"\n>From the"))
PY
size=$(stat -c %s "$work/in.mbox")

best() { sort -n | head -1; }
py_times=() velmo_times=()
for _ in $(seq 1 "$rounds"); do
  start=$(date +%s.%N)
  python3 -c "
import mailbox, sys
n = 0
for m in mailbox.mbox(sys.argv[1]):
    n += 1
assert n == $count, n
" "$work/in.mbox"
  py_times+=("$(echo "$(date +%s.%N) - $start" | bc)")

  rm -rf "$work/home" && mkdir -p "$work/home"
  { printf '\xff\xfe'; printf '[GENERAL]\r\nMailBoxCnt=0\r\n' | iconv -f UTF-8 -t UTF-16LE; } >"$work/home/Velmo.ini"
  start=$(date +%s.%N)
  out=$("$repo/scripts/wine-run" "$bin/velmo-tool.exe" --home "Z:${work//\//\\}\\home" import 0 "Z:${work//\//\\}\\in.mbox")
  velmo_times+=("$(echo "$(date +%s.%N) - $start" | bc)")
  case "$out" in "imported $count,"*) ;; *) echo "velmo-tool: $out"; exit 1 ;; esac
done
py=$(printf '%s\n' "${py_times[@]}" | best)
velmo=$(printf '%s\n' "${velmo_times[@]}" | best)
printf 'mbox of %d messages, %d bytes\n' "$count" "$size"
printf '%-40s %8.2f s\n' "Python mailbox, every message read" "$py"
printf '%-40s %8.2f s\n' "velmo-tool import into the save box" "$velmo"
printf 'ratio velmo / Python: %.2f\n' "$(echo "$velmo / $py" | bc -l)"
