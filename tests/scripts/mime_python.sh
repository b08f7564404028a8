#!/usr/bin/env bash
# Message decoding seen from outside. For every message of the corpus in tests/data/mime
# (LF as stored, and a CR LF copy made here) velmo-tool show must print the expected
# summary beside it; every part's type, decoded name, size and SHA-256 must agree with
# Python's email package; the streaming parser (show --large) must find the same parts and
# bytes; attachments are saved under free names with the bytes Python decodes; a message of
# 10,001 parts stops at the part limit; html2text converts stdin.
set -uo pipefail
tool_exe=$VELMO_BIN/velmo-tool.exe
data=$VELMO_TESTS/data/mime
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL $1"; failures=$((failures + 1)); }
ok() { echo "ok   $1"; }
winpath() { printf 'Z:%s' "$1" | tr '/' '\\'; }
tool() { "$VELMO_WINE_RUN" "$tool_exe" "$@"; }

for eml in "$data"/*.eml; do
  name=$(basename "$eml" .eml)
  LC_ALL=C sed 's/$/\r/' "$eml" >"$work/$name.crlf.eml"
  cp "$eml" "$work/$name.lf.eml"
  for form in lf crlf; do
    tool show "$(winpath "$work/$name.$form.eml")" >"$work/$name.$form.json" 2>"$work/err"
    if cmp -s "$work/$name.$form.json" "$data/$name.expected.json"; then
      ok "show $name ($form)"
    else
      fail "show $name ($form) differs from the expected summary"
      diff "$data/$name.expected.json" "$work/$name.$form.json" | head -20
    fi
  done
  case $name in broken_*) continue ;; esac
  if tool show --large "$(winpath "$work/$name.crlf.eml")" >"$work/$name.large.json" 2>"$work/err"; then
    ok "show --large $name"
  else
    fail "show --large $name: $(cat "$work/err")"
  fi
done

python3 - "$work" "$data" <<'PY' || failures=$((failures + 1))
import email, email.header, email.policy, binascii, hashlib, json, os, sys
work, data = sys.argv[1:3]
bad = 0

def leaves(msg):
    if msg.get_content_maintype() == "multipart" and msg.is_multipart():
        for part in msg.get_payload():
            yield from leaves(part)
    else:
        yield msg

# The compat32 parser joins RFC 2231 continuations before the charset decode and leaves
# encoded words (quoted or bare) to the header decoder.
def python_name(part):
    name = part.get_filename()
    if name and "=?" in name:
        name = str(email.header.make_header(email.header.decode_header(name)))
    return name

# Python compares the encoding name exactly; "base64 " (or one a blank-only line extended) is
# base64 all the same.
def python_bytes(part):
    if part.get_content_type() == "message/rfc822":
        return None
    encoding = (part.get("Content-Transfer-Encoding") or "").strip().lower()
    raw = part.get_payload(decode=False)
    if encoding == "quoted-printable":
        return binascii.a2b_qp(raw.encode("ascii", "surrogateescape"))
    if encoding == "base64":
        return binascii.a2b_base64(raw.encode("ascii", "surrogateescape"))
    return part.get_payload(decode=True)

# compat32 keeps the fold inside a quoted boundary; the current policy unfolds it as RFC 5322
# does. The structure comes from the latter, the names from compat32 where both agree.
def parse(data):
    old = email.message_from_bytes(data, policy=email.policy.compat32)
    new = email.message_from_bytes(data, policy=email.policy.default)
    return old if len(list(leaves(old))) == len(list(leaves(new))) else new

for file in sorted(os.listdir(data)):
    # 17 levels: Python has no nesting limit, so it finds the parts the walk leaves out.
    if not file.endswith(".eml") or file == "broken_nested17.eml":
        continue
    name = file[:-4]
    with open(os.path.join(work, name + ".crlf.eml"), "rb") as f:
        msg = parse(f.read())
    ours = json.load(open(os.path.join(work, name + ".crlf.json"), encoding="utf-8"))["parts"]
    theirs = list(leaves(msg))
    if len(ours) != len(theirs):
        print(f"FAIL python {name}: {len(ours)} parts, Python {len(theirs)}")
        bad += 1
        continue
    for our, their in zip(ours, theirs):
        what = f"python {name} part {our['index']}"
        our_type = (our["ContentType"] or "text/plain").split(";")[0].strip().lower()
        if "/" not in our_type:
            our_type = "text/plain"  # as every reader takes a type without subtype
        problems = []
        if our_type != their.get_content_type():
            problems.append(f"type {our_type} / {their.get_content_type()}")
        if our["FileName"] != python_name(their):
            problems.append(f"name {our['FileName']!r} / {python_name(their)!r}")
        payload = python_bytes(their)
        if payload is not None and (our["size"] != len(payload) or
                                    our["sha256"] != hashlib.sha256(payload).hexdigest()):
            problems.append(f"bytes {our['size']} / {len(payload)}")
        if problems:
            print("FAIL", what + ":", "; ".join(problems))
            bad += 1
        else:
            print("ok  ", what)
    # The streaming parser reads the same file: same parts, same bytes (broken messages
    # are refused by it, below).
    if name.startswith("broken_"):
        continue
    large = json.load(open(os.path.join(work, name + ".large.json"), encoding="utf-8"))["parts"]
    keys = ("ContentType", "FileName", "IsAttachment", "attachment", "size", "sha256")
    multipart = msg.get_content_maintype() == "multipart"
    if multipart and [[p[k] for k in keys] for p in large] != [[p[k] for k in keys] for p in ours]:
        print(f"FAIL streaming {name}: parts differ from the in-memory walk")
        bad += 1
    elif multipart:
        print(f"ok   streaming {name}")
sys.exit(1 if bad else 0)
PY

# Broken messages: the in-memory walk shows what it can; the streaming parser refuses them.
for name in broken_missing_final broken_truncated broken_nested17; do
  if tool show --large "$(winpath "$work/$name.crlf.eml")" >"$work/out" 2>"$work/err"; then
    fail "show --large $name was accepted"
  elif grep -q '保存済みの大容量メールを読み取れませんでした。' "$work/err"; then
    ok "show --large $name refused"
  else
    fail "show --large $name: $(cat "$work/err")"
  fi
done

# 10,001 parts: the walk stops at 10,000.
python3 - "$work/many.eml" <<'PY'
import sys
with open(sys.argv[1], "w", newline="\r\n") as f:
    f.write("Subject: many\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=m\n\n")
    for i in range(10001):
        f.write(f"--m\nContent-Type: text/plain\n\npart {i}\n")
    f.write("--m--\n")
PY
tool show "$(winpath "$work/many.eml")" >"$work/many.json"
count=$(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))["parts"]))' "$work/many.json")
[ "$count" = 10000 ] && ok "10,001 parts stop at 10,000" || fail "10,001 parts gave $count"

# Saving attachments: free names next to an existing file, the bytes Python decodes.
mkdir -p "$work/saved"
echo mine >"$work/saved/data-only-name.bin"
if tool attachments "$(winpath "$work/names.crlf.eml")" --save "$(winpath "$work/saved")" \
  >"$work/paths" 2>"$work/err"; then
  ok "attachments saved"
else
  fail "attachments: $(cat "$work/err")"
fi
python3 - "$work" <<'PY' || failures=$((failures + 1))
import email, email.policy, hashlib, os, sys
work = sys.argv[1]
saved = os.path.join(work, "saved")
expected = {"議事録（第二回）.txt", "data-only-name (2).bin", "売上表.xls", "写真.jpg",
            "data-only-name.bin"}
names = set(os.listdir(saved))
if names != expected:
    print("FAIL saved names", sorted(names))
    sys.exit(1)
if open(os.path.join(saved, "data-only-name.bin")).read() != "mine\n":
    print("FAIL an existing file was overwritten")
    sys.exit(1)
msg = email.message_from_bytes(open(os.path.join(work, "names.crlf.eml"), "rb").read(),
                               policy=email.policy.default)
parts = [p for p in msg.walk() if not p.is_multipart()][1:]
for part, name in zip(parts, ["議事録（第二回）.txt", "data-only-name (2).bin", "売上表.xls", "写真.jpg"]):
    if open(os.path.join(saved, name), "rb").read() != part.get_payload(decode=True):
        print("FAIL saved bytes of", name)
        sys.exit(1)
print("ok   saved names and bytes")
PY
lines=$(wc -l <"$work/paths")
[ "$lines" = 4 ] && ok "attachments printed the written paths" || fail "attachments printed $lines paths"
tool attachments "$(winpath "$work/names.crlf.eml")" --save "$(winpath "$work/saved")" --index 3 \
  >"$work/paths" 2>"$work/err"
grep -q '写真 (2).jpg' "$work/paths" && ok "attachments --index" || fail "attachments --index: $(cat "$work/paths")"
# Names outside the system code page reach the file system as they are; an empty name is
# the default one.
mkdir -p "$work/wide"
if tool attachments "$(winpath "$work/names_wide.crlf.eml")" --save "$(winpath "$work/wide")" \
  >"$work/paths" 2>"$work/err"; then
  saved=$(cd "$work/wide" && ls | LC_ALL=C sort | tr '\n' '|')
  want=$(printf '%s\n' "HasenundFrösche.txt" "attachment-3.bin" "nyan cat ✔.gif" | LC_ALL=C sort | tr '\n' '|')
  [ "$saved" = "$want" ] && ok "wide attachment names" || fail "wide attachment names: $saved"
else
  fail "attachments names_wide: $(cat "$work/err")"
fi
mkdir -p "$work/none"
if tool attachments "$(winpath "$work/broken_truncated.crlf.eml")" --save "$(winpath "$work/none")" \
  >"$work/out" 2>"$work/err"; then
  fail "a truncated message's attachments were saved"
elif grep -q '添付データが不完全か' "$work/err" && [ -z "$(ls "$work/none")" ]; then
  ok "a truncated message saves nothing"
else
  fail "truncated message: $(cat "$work/err")"
fi

# html2text reads UTF-8 on stdin.
printf '<p>一<br>二&nbsp;&amp;&#x1F600;</p><a href="u">l</a>' >"$work/in.html"
tool html2text <"$work/in.html" >"$work/out.txt"
printf '一\r\n二 &\xf0\x9f\x98\x80\r\n(u) l\n' >"$work/want.txt"
cmp -s "$work/out.txt" "$work/want.txt" && ok "html2text" || fail "html2text: $(od -c "$work/out.txt" | head -3)"

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
