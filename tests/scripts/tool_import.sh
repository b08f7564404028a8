#!/usr/bin/env bash
# Mail brought in and taken out with velmo-tool import and export, checked against Python's
# mailbox and email modules: mbox both ways (mboxrd quoting, "From " inside bodies, LF and
# CR LF), folders of .eml files, a damaged message in the middle, duplicates, a large message.
set -uo pipefail
: "${VELMO_BIN:?}" "${VELMO_WINE_RUN:?}" "${VELMO_TESTS:?}"
export VELMO_WINEPREFIX=${VELMO_WINEPREFIX:-$VELMO_BIN/wineprefix}
tool() { "$VELMO_WINE_RUN" "$VELMO_BIN/velmo-tool.exe" "$@"; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL $1"; failures=$((failures + 1)); }
ok() { echo "ok   $1"; }
expect() {  # name expected actual
  if [ "$2" != "$3" ]; then fail "$1: expected [$2] got [$3]"; else ok "$1"; fi
}
has() {  # name needle haystack
  case "$3" in *"$2"*) ok "$1" ;; *) fail "$1: [$2] not in output"; echo "$3" | head -20 ;; esac
}
winpath() { printf 'Z:%s' "$1" | tr '/' '\\'; }

home=$work/home
mkdir -p "$home"
{ printf '\xff\xfe'; printf '[GENERAL]\r\nMailBoxCnt=1\r\n[MAILBOX-0]\r\nName=Work\r\nReceiveCacheId=0123456789abcdef0123456789abcdef\r\n' | iconv -f UTF-8 -t UTF-16LE; } >"$home/Velmo.ini"
h=$(winpath "$home")

# The messages every round trip compares: the Python side writes and reads them.
cat >"$work/corpus.py" <<'PY'
import email, email.policy, mailbox, sys
from email.message import EmailMessage
from email.header import Header

def corpus():
    out = []
    m = EmailMessage()
    m["From"] = "Alice <alice@example.jp>"
    m["To"] = "bob@example.jp"
    m["Subject"] = "plain one"
    m["Date"] = "Mon, 04 Jan 2027 10:00:00 +0900"
    m["Message-ID"] = "<one@example.jp>"
    m.set_content("first line\nFrom here a line that looks like a separator\n.dot line\n\nend\n")
    out.append(m)
    m = EmailMessage()
    m["From"] = "=?ISO-2022-JP?B?GyRCOzNFRBsoQg==?= <yamada@example.jp>"
    m["To"] = "bob@example.jp"
    m["Subject"] = "日本語の件名です"
    m["Date"] = "Tue, 05 Jan 2027 11:30:15 +0000"
    m["Message-ID"] = "<two@example.jp>"
    m["In-Reply-To"] = "<one@example.jp>"
    m.set_content("本文です。\nFrom 行\n", charset="iso-2022-jp", cte="7bit")
    out.append(m)
    m = EmailMessage()
    m["From"] = "carol@example.jp"
    m["To"] = "bob@example.jp"
    m["Subject"] = "with attachment"
    m["Message-ID"] = "<three@example.jp>"
    m["Date"] = "Wed, 06 Jan 2027 09:00:00 +0900"
    m.set_content("see the file\n")
    m.add_attachment(bytes(range(256)) * 40, maintype="application", subtype="octet-stream",
                     filename="data.bin")
    out.append(m)
    m = EmailMessage()
    m["From"] = "dave@example.jp"
    m["Subject"] = "base64 text"
    m["Message-ID"] = "<four@example.jp>"
    m.set_content("UTF-8 本文\nFrom inside\n", charset="utf-8", cte="base64")
    out.append(m)
    return out

def key(msg):
    """What must survive a trip: identity, subject, and every leaf part's decoded bytes."""
    parts = []
    for part in msg.walk():
        if part.is_multipart():
            continue
        data = part.get_payload(decode=True) or b""
        parts.append((part.get_content_type(), part.get_filename(),
                      data.replace(b"\r\n", b"\n")))
    subject = str(email.header.make_header(email.header.decode_header(msg["Subject"] or "")))
    return (msg["Message-ID"], subject, parts)

def unquote(data):
    """mboxrd: one ">" less on quoted separator lines (Python reads the quotes as they stand)."""
    lines = data.split(b"\n")
    out = []
    for line in lines:
        stripped = line.lstrip(b">")
        if line.startswith(b">") and stripped.startswith(b"From "):
            line = line[1:]
        out.append(line)
    return b"\n".join(out)
PY

# 1. An mbox written by Python (LF lines, its own "From " quoting), with a damaged message
# in the middle, read by us.
python3 - "$work" <<'PY'
import sys, mailbox
sys.path.insert(0, sys.argv[1])
from corpus import corpus
box = mailbox.mbox(sys.argv[1] + "/python.mbox")
msgs = corpus()
for m in msgs[:2]:
    box.add(m)
box.flush()
with open(sys.argv[1] + "/python.mbox", "ab") as f:
    f.write(b"From broken@example.jp Mon Jan  4 00:00:00 2027\nthis is no header at all\n")
box = mailbox.mbox(sys.argv[1] + "/python.mbox")
for m in msgs[2:]:
    box.add(m)
box.flush()
PY
out=$(tool --home "$h" import 0 "$(winpath "$work/python.mbox")" 2>"$work/err")
expect "import mbox: damaged message fails the run" 1 $?
has "import mbox: counts" "imported 4, duplicates 0, damaged 1" "$out"
has "import mbox: damaged one named with its place" "python.mbox (3 通目、位置 " "$(cat "$work/err")"
has "import mbox: reason" "メッセージのヘッダーがありません" "$(cat "$work/err")"
out=$(tool --home "$h" list 0)
expect "import mbox: four items" 4 "$(printf '%s\n' "$out" | grep -c '^{')"
has "import mbox: Japanese subject" '"Subject":"日本語の件名です"' "$out"
has "import mbox: thread link" '"InReplyTo":"<one@example.jp>"' "$out"
has "import mbox: attachment flag" '"Multipart":1' "$out"

# 2. Out again as mbox (mboxrd) and as .eml files, read by Python.
out=$(tool --home "$h" export 0 --mbox "$(winpath "$work/out.mbox")")
expect "export mbox: exit 0" 0 $?
has "export mbox: count" "exported 4, skipped 0" "$out"
out=$(tool --home "$h" export 0 --eml "$(winpath "$work/eml")")
expect "export eml: exit 0" 0 $?
expect "export eml: four files" 4 "$(ls "$work/eml" | grep -c '\.eml$')"
python3 - "$work" <<'PY'
import sys, os, mailbox, email, email.policy
sys.path.insert(0, sys.argv[1])
from corpus import corpus, key, unquote
work = sys.argv[1]
want = [key(m) for m in corpus()]
raw = open(work + "/out.mbox", "rb").read()
assert b"\n>From here a line" in raw, "mboxrd quoting of a separator-like body line"
got = [key(email.message_from_bytes(unquote(m.as_bytes()), policy=email.policy.default))
       for m in mailbox.mbox(work + "/out.mbox")]
for a, b in zip(got, want):
    assert a == b, f"mbox round trip changed {b[0]}: {repr(a)[:300]}"
assert len(got) == len(want), len(got)
files = sorted(os.listdir(work + "/eml"))
assert "日本語の件名です.eml" in files, files
eml = [key(email.message_from_bytes(open(work + "/eml/" + f, "rb").read(),
                                    policy=email.policy.default)) for f in files]
assert sorted(eml, key=repr) == sorted(want, key=repr), "eml round trip changed a message"
print("python: round trips equal")
PY
expect "round trips: Python reads what it wrote, through us" 0 $?

# 3. Our mbox read back by us: the quoted lines come back as they were.
tool --home "$h" import Work "$(winpath "$work/out.mbox")" >/dev/null
expect "import own mbox: exit 0" 0 $?
tool --home "$h" export Work --mbox "$(winpath "$work/again.mbox")" >/dev/null
python3 - "$work" <<'PY'
import sys
work = sys.argv[1]
# Line ends are made CR LF on the way in (a decoded body may have had bare LF).
a = open(work + "/out.mbox", "rb").read().replace(b"\r\n", b"\n").split(b"\n")
b = open(work + "/again.mbox", "rb").read().replace(b"\r\n", b"\n").split(b"\n")
# The separator lines carry the arrival time, the rest must be the same.
strip = lambda lines: [l for l in lines if not l.startswith(b"From ")]
assert strip(a) == strip(b), "our mbox read back and written again changed"
PY
expect "own mbox: the same again" 0 $?

# 4. A folder of .eml files in both line-end forms, twice: the second run finds only
# duplicates when asked to skip them.
mkdir -p "$work/in"
python3 - "$work" <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
from corpus import corpus
for i, m in enumerate(corpus()):
    data = m.as_bytes()
    if i % 2:
        data = data.replace(b"\n", b"\r\n")
    open(f"{sys.argv[1]}/in/{i}.eml", "wb").write(data)
open(f"{sys.argv[1]}/in/notes.txt", "wb").write(b"not mail")
open(f"{sys.argv[1]}/quoted.eml", "wb").write(
    b"From: q@example.jp\nSubject: quoted\nMessage-ID: <q@example.jp>\n\n>From quoted\n>>From twice\nFrom bare\n")
PY
tool --home "$h" export Work --mbox "$(winpath "$work/before.mbox")" >/dev/null
out=$(tool --home "$h" import Work "$(winpath "$work/in")" --skip-duplicates)
has "eml folder: all duplicates of the earlier import" "imported 0, duplicates 4" "$out"
out=$(tool --home "$h" import 0 "$(winpath "$work/in")")
has "eml folder: imported without the check" "imported 4, duplicates 0, damaged 0" "$out"
out=$(tool --home "$h" export 0 --eml "$(winpath "$work/eml2")")
has "eml folder: names made unique" "with attachment (2).eml" "$out"

mkdir -p "$work/qhome"
cp "$home/Velmo.ini" "$work/qhome/"
qh=$(winpath "$work/qhome")
tool --home "$qh" import 0 "$(winpath "$work/quoted.eml")" >/dev/null
tool --home "$qh" export 0 --mbox "$(winpath "$work/q1.mbox")" >/dev/null
has "mboxrd: quoted lines get one more quote" $'\n>>From quoted\r\n>>>From twice\r\n>From bare\r' "$(cat "$work/q1.mbox")"
tool --home "$qh" import Work "$(winpath "$work/q1.mbox")" >/dev/null
tool --home "$qh" export Work --eml "$(winpath "$work/q-eml")" >/dev/null
has "mboxrd: read back as they were" $'\r\n>From quoted\r\n>>From twice\r\nFrom bare\r' "$(cat "$work/q-eml/quoted.eml")"

# 5. A CR LF mbox with a 100 MB message between two small ones, through the streaming reader.
python3 - "$work" <<'PY'
import sys, base64, hashlib
work = sys.argv[1]
blob = bytes((i * 7) & 0xFF for i in range(1 << 20)) * 75
enc = base64.encodebytes(blob).replace(b"\n", b"\r\n")
def msg(n, body, extra=b""):
    return (b"From x@example.jp Mon Jan  4 00:00:00 2027\r\nFrom: x@example.jp\r\nSubject: big "
            + str(n).encode() + b"\r\nMessage-ID: <big" + str(n).encode() + b"@example.jp>\r\n"
            + extra + b"\r\n" + body + b"\r\n")
with open(work + "/big.mbox", "wb") as f:
    f.write(msg(1, b"small\r\n"))
    f.write(msg(2, enc, b"Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n"))
    f.write(msg(3, b"small again\r\n"))
open(work + "/big.sha", "w").write(hashlib.sha256(blob).hexdigest())
PY
mkdir -p "$work/bighome"
cp "$home/Velmo.ini" "$work/bighome/"
bh=$(winpath "$work/bighome")
out=$(tool --home "$bh" import 0 "$(winpath "$work/big.mbox")")
has "large: three messages" "imported 3, duplicates 0, damaged 0" "$out"
tool --home "$bh" export 0 --mbox "$(winpath "$work/big-out.mbox")" >/dev/null
python3 - "$work" <<'PY'
import sys, mailbox, hashlib
work = sys.argv[1]
msgs = list(mailbox.mbox(work + "/big-out.mbox"))
assert [m["Subject"] for m in msgs] == ["big 1", "big 2", "big 3"], [m["Subject"] for m in msgs]
digest = hashlib.sha256(msgs[1].get_payload(decode=True)).hexdigest()
assert digest == open(work + "/big.sha").read(), "large message changed"
PY
expect "large: the 100 MB message comes back unchanged" 0 $?

# 6. Usage errors.
tool --home "$h" export 0 >/dev/null 2>&1
expect "export without a target: usage" 2 $?
tool --home "$h" import 1 "$(winpath "$work/in")" >/dev/null 2>&1
expect "import into the send box: refused" 1 $?

[ $failures -eq 0 ] && echo "all passed" || { echo "$failures failed"; exit 1; }
