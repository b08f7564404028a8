#!/usr/bin/env bash
# Composition read back by two decoders: velmo-tool queue / send deliver messages to a small
# SMTP sink of this script (plain SMTP on 127.0.0.1, no authentication); the received bytes
# are decoded by our own header decoder (velmo-tool decode-header) and by Python's email
# package, and both must give back exactly the texts that were queued: subjects in several
# charsets and encodings, a long subject, a display name with a comma, bodies in every
# transfer encoding with dots and "From" at line starts, attachment names in both forms.
set -uo pipefail
tool_exe=$VELMO_BIN/velmo-tool.exe
work=$(mktemp -d)
sink_pid=""
trap '[ -z "$sink_pid" ] || kill "$sink_pid" 2>/dev/null; rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL $1"; failures=$((failures + 1)); }
ok() { echo "ok   $1"; }
winpath() { printf 'Z:%s' "$1" | tr '/' '\\'; }

# The sink: one message per file, the envelope in a file beside it. Stops after 5 minutes.
mkdir -p "$work/inbox"
python3 - "$work/inbox" "$work/port" <<'EOF' &
import asyncio, os, sys
inbox, port_file = sys.argv[1:3]
count = 0
async def session(reader, writer):
    global count
    send = lambda text: writer.write(text.encode() + b"\r\n")
    send("220 sink ready")
    rcpt = []
    while line := await reader.readline():
        verb = line[:4].upper()
        if verb in (b"EHLO", b"HELO"):
            send("250 sink")
        elif verb == b"MAIL" or verb == b"RSET":
            rcpt = []
            send("250 ok")
        elif verb == b"RCPT":
            rcpt.append(line.decode("latin-1").strip())
            send("250 ok")
        elif verb == b"DATA":
            send("354 go ahead")
            data = bytearray()
            while (chunk := await reader.readline()) != b".\r\n":
                data += chunk[1:] if chunk.startswith(b".") else chunk
            count += 1
            with open(os.path.join(inbox, "%d.eml" % count), "wb") as f:
                f.write(bytes(data))
            with open(os.path.join(inbox, "%d.rcpt" % count), "w") as f:
                f.write("\n".join(rcpt))
            send("250 queued")
        elif verb == b"QUIT":
            send("221 bye")
            await writer.drain()
            break
        else:
            send("500 what")
        await writer.drain()
    writer.close()
async def main():
    server = await asyncio.start_server(session, "127.0.0.1", 0)
    open(port_file, "w").write(str(server.sockets[0].getsockname()[1]))
    await asyncio.sleep(300)
asyncio.run(main())
EOF
sink_pid=$!
for _ in $(seq 1 100); do [ -s "$work/port" ] && break; sleep 0.05; done
port=$(cat "$work/port")

home=$work/home
mkdir -p "$home"
{
  echo "[GENERAL]"
  echo "MailBoxCnt=1"
  echo "[MAILBOX-0]"
  echo "Name=\"sender\""
  echo "MailAddress=\"sender@example.jp\""
  echo "UserName=\"山田, 太郎\""
  echo "SmtpServer=\"127.0.0.1\""
  echo "SmtpPort=$port"
  echo "MyAddr2Bcc=1"
} >"$home/settings.txt"
{ printf '\xff\xfe'; iconv -f UTF-8 -t UTF-16LE "$home/settings.txt"; } >"$home/Velmo.ini"
tool() { "$VELMO_WINE_RUN" "$tool_exe" --home "$(winpath "$home")" "$@"; }

mkdir -p "$work/files"
printf 'PNG\x00\x01\x02' >"$work/files/図 1.png"
long=$(python3 -c "print('長い件名の試験' * 36)")
body=$'一行目\n.ドットで始まる行\nFrom: 差出人らしい行\n..二つのドット\n最後の行'
ascii_body=$'.dot\nFrom here on\nplain ascii'
# name | options | subject | body
queue() {
  local subject=$1 text=$2
  shift 2
  printf '%s' "$text" | tool queue --account sender --to "受信者 <to@example.jp>" \
    --cc '"写し, 担当" <cc@example.jp>' --bcc hidden@example.jp --subject "$subject" "$@" \
    >/dev/null || fail "queue $subject"
}
queue "件名 UTF-8 base64" "$body"
queue "件名 ISO-2022-JP 7bit" "$body" --charset ISO-2022-JP --encoding 3
queue "件名 Shift_JIS 8bit" "$body" --charset Shift_JIS --encoding 1
queue "Re: 会議 the plan" "$body" --charset UTF-8 --encoding 3
queue "ASCII only" "$ascii_body" --encoding 2
queue "$long" "$body" --charset ISO-2022-JP --encoding 0
queue "添付 あり" "$body" --attach "$(winpath "$work/files/図 1.png")"
out=$(tool send 2>&1)
if [ "$(grep -c ': sent$' <<<"$out")" = 7 ]; then ok "seven messages sent"; else fail "send: $out"; fi

python3 - "$work/inbox" "$long" "$body" "$ascii_body" "$work/files" "$VELMO_WINE_RUN" "$tool_exe" <<'EOF' && ok "both decoders give back every text" || fail "both decoders give back every text"
import email, email.policy, os, re, subprocess, sys
inbox, long, body, ascii_body, files, wine_run, tool = sys.argv[1:8]
def raw_field(data, name):
    head = data.split(b"\r\n\r\n", 1)[0]
    m = re.search(rb"(?im)^" + name.encode() + rb":[ ]?([^\r\n]*(?:\r\n[ \t][^\r\n]*)*)", head)
    # Unfolded as our reader unfolds: the line break and one blank go together.
    return re.sub(rb"\r\n[ \t]", b"", m.group(1))
def ours(value):
    return subprocess.run([wine_run, tool, "decode-header"], input=value, capture_output=True,
                          check=True).stdout.decode("utf-8").rstrip("\n")
want_body = body.replace("From:", ">From:")
cases = [("件名 UTF-8 base64", "base64"), ("件名 ISO-2022-JP 7bit", "7bit"),
         ("件名 Shift_JIS 8bit", "8bit"), ("Re: 会議 the plan", "quoted-printable"), ("ASCII only", "7bit"),
         (long, "7bit"), ("添付 あり", None)]
for n, (subject, encoding) in enumerate(cases, 1):
    data = open(os.path.join(inbox, "%d.eml" % n), "rb").read()
    rcpt = open(os.path.join(inbox, "%d.rcpt" % n)).read()
    assert rcpt.count("RCPT TO:") == 4 and "hidden@example.jp" in rcpt, rcpt
    assert b"\r\nBcc:" not in data.split(b"\r\n\r\n", 1)[0]
    # Our decoder gives back exactly what was queued.
    assert ours(raw_field(data, "Subject")) == subject, (n, ours(raw_field(data, "Subject")))
    assert ours(raw_field(data, "From")) == "山田_ 太郎 <sender@example.jp>"
    assert ours(raw_field(data, "Cc")) == '"写し, 担当" <cc@example.jp>'
    # Python's email package: exactly the same texts.
    m = email.message_from_bytes(data, policy=email.policy.default)
    assert str(m["subject"]) == subject, (n, str(m["subject"]))
    assert m["from"].addresses[0].display_name == "山田_ 太郎"
    # A quoted name with a comma travels inside one encoded word, quotes included.
    assert [a.display_name for a in m["cc"].addresses] == ['"写し, 担当"'], str(m["cc"])
    text_part = m.get_body(("plain",))
    if encoding:
        assert text_part["Content-Transfer-Encoding"] == encoding, (n, text_part["Content-Transfer-Encoding"])
    text = text_part.get_content().replace("\r\n", "\n")
    expected = ascii_body if subject == "ASCII only" else want_body
    assert text.rstrip("\n") == expected, (n, text)
    if subject == "添付 あり":
        names = {p.get_filename(): p.get_content() for p in m.iter_attachments()}
        assert names == {"図 1.png": open(os.path.join(files, "図 1.png"), "rb").read()}, names
EOF

[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "all passed"
