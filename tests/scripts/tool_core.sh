#!/usr/bin/env bash
# Black-box test of "velmo-tool parse" and "velmo-tool thread" on the fixtures of tests/data/core.
set -uo pipefail

: "${VELMO_BIN:?}" "${VELMO_WINE_RUN:?}" "${VELMO_TESTS:?}"
export VELMO_WINEPREFIX=${VELMO_WINEPREFIX:-$VELMO_BIN/wineprefix}
tool=$VELMO_BIN/velmo-tool.exe
data=$VELMO_TESTS/data/core
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

run() { "$VELMO_WINE_RUN" "$tool" "$@"; }

# parse FILE [options] > JSON file; checks the exit code.
parse() {
  local name=$1 out=$2
  shift 2
  (cd "$data" && run parse "$@" "$name") >"$out" 2>"$work/stderr"
  local rc=$?
  [ $rc -eq 0 ] || fail "parse $name exited $rc: $(cat "$work/stderr")"
}

# Compares JSON fields with python: check FILE 'python expression over j' message
check() {
  local file=$1 expr=$2 what=$3
  python3 - "$file" "$expr" <<'EOF' || fail "$what"
import base64, hashlib, json, sys
raw = open(sys.argv[1], 'rb').read()
assert raw.endswith(b'}\n'), raw
j = json.loads(raw.decode('utf-8'))
body = base64.b64decode(j['Body']) if 'Body' in j else None
def md5b64(b): return base64.b64encode(hashlib.md5(b).digest()).decode()
if not eval(sys.argv[2]):
    print(json.dumps(j, ensure_ascii=False), file=sys.stderr)
    sys.exit(1)
EOF
}

parse encoded_text.eml "$work/encoded.json"
check "$work/encoded.json" 'j["From"] == "山田 太郎 <taro@example.jp>"' "encoded From"
check "$work/encoded.json" 'j["To"] == "first@example.com,second@example.com"' "two To fields joined"
check "$work/encoded.json" 'j["Subject"] == "日本語の件名"' "folded encoded-word subject"
check "$work/encoded.json" 'j["Date"] == "2003/07/01 17:52"' "date in display form"
check "$work/encoded.json" 'j["Size"] == "399"' "size is the file size"
check "$work/encoded.json" 'j["MessageId"] == "<encoded-1@example.jp>"' "message id"
check "$work/encoded.json" 'j["InReplyTo"] == "<c@example.jp>" and j["References"] == "<b@example.jp>"' \
  "thread links from References"
check "$work/encoded.json" '"Encoding" not in j and j["ContentType"].startswith("text/plain")' \
  "decoded text body loses its Encoding"
check "$work/encoded.json" 'body == b"..\r\nline two\r\n... dots\r\n"' "decoded body is dot-stuffed"
check "$work/encoded.json" 'j["Status"] == 1 and j["Mark"] == 1 and j["Multipart"] == 0 and j["Download"] == 0' \
  "status of a received body"
check "$work/encoded.json" '"Bcc" not in j and "Uidl" not in j' "absent fields omitted"

parse encoded_text.eml "$work/keep.json" --keep-header
check "$work/keep.json" 'body.startswith(b"From: =?UTF-8?B?") and b"\r\nContent-Transfer-Encoding: base64\r\n\r\n..\r\nline two\r\n" in body' \
  "--keep-header keeps the raw header"

parse plain_dots.eml "$work/plain.json"
check "$work/plain.json" 'j["Subject"] == "a b"' "bidirectional override becomes a space"
check "$work/plain.json" 'body == b"..hidden line\r\nlast\r\n" and "Encoding" not in j' \
  "transmission dot-stuffing kept in a 7bit body"
check "$work/plain.json" 'j["InReplyTo"] == "<c@example.jp>" and j["References"] == "<b@example.jp>"' \
  "In-Reply-To equal to the last reference"
header=$(printf 'From: sender@example.com\r\nSubject: =?UTF-8?B?YeKArmI=?=\r\nIn-Reply-To: <c@example.jp>\r\nReferences: <a@example.jp> <b@example.jp> <c@example.jp>\r\nContent-Type: text/plain; charset=US-ASCII\r\nContent-Transfer-Encoding: 7bit\r\n\r\n' | base64 -w0)
check "$work/plain.json" "j['MessageId'] == md5b64(base64.b64decode('$header'))" "header digest as identity"

parse multipart.eml "$work/multi.json"
check "$work/multi.json" 'j["Multipart"] == 1 and "Encoding" not in j' "multipart has no Encoding"
check "$work/multi.json" 'j["Subject"] == "ですよ"' "ISO-2022-JP subject"
check "$work/multi.json" 'body.startswith(b"--xx\r\nContent-Type: text/plain\r\n\r\npart\r\n")' "multipart body raw"

parse no_identity.eml "$work/noid.json"
check "$work/noid.json" \
  'j["MessageId"] == md5b64(b"From: anonymous@example.com\r\nSubject: no id\r\n\r\n") and len(j["MessageId"]) == 24' \
  "identity of a message without ids is the header digest"

# Thread order: position, indent and file name in thread order.
(cd "$data" && run thread t1_root.eml t2_other.eml t3_reply.eml t4_reply_by_refs.eml \
  t5_orphan.eml t6_later.eml) >"$work/thread.txt" 2>"$work/stderr" || fail "thread exited $?"
printf '0\t0\tt1_root.eml\n1\t1\tt3_reply.eml\n2\t2\tt4_reply_by_refs.eml\n3\t0\tt2_other.eml\n4\t0\tt5_orphan.eml\n5\t0\tt6_later.eml\n' \
  >"$work/thread.want"
cmp -s "$work/thread.txt" "$work/thread.want" || fail "thread order: $(cat -A "$work/thread.txt")"

# Exit codes: 2 for bad usage, 1 for a failure with a message.
run parse >/dev/null 2>&1
[ $? -eq 2 ] || fail "parse without FILE must exit 2"
run parse --bogus "$data/t1_root.eml" >/dev/null 2>&1
[ $? -eq 2 ] || fail "unknown option must exit 2"
run thread >/dev/null 2>&1
[ $? -eq 2 ] || fail "thread without FILE must exit 2"
run parse "$work/missing.eml" >/dev/null 2>"$work/stderr"
[ $? -eq 1 ] && [ -s "$work/stderr" ] || fail "missing file must exit 1 with a message"

if [ $failures -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "tool_core: all checks passed"
