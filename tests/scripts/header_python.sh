#!/usr/bin/env bash
# Outgoing header text as two readers show it: our own (velmo-tool decode-header and
# decode-rfc2231) and Python's email package must show exactly the same text, blanks and
# quotes included, for a table of subjects, display names and attachment file names, each
# encoded by velmo-tool in several charsets and encodings, and for received folded values.
set -uo pipefail
python3 - "$VELMO_WINE_RUN" "$VELMO_BIN/velmo-tool.exe" <<'EOF'
import email, email.policy, re, subprocess, sys
wine_run, tool = sys.argv[1:3]
failures = 0

def run(args, data):
    return subprocess.run([wine_run, tool] + args, input=data, capture_output=True,
                          check=True).stdout

def values(out):
    # One value per line; a line feed inside a value is part of a fold (CR LF).
    return re.split(rb"(?<!\r)\n", out)[:-1]

def check(name, ours, python, shown):
    global failures
    if ours == python == shown:
        print("ok   " + name)
    else:
        failures += 1
        print("FAIL %s: shown %r, ours %r, Python %r" % (name, shown, ours, python))

def read(header_lines):
    raw = b"".join(header_lines) + b"\r\nbody\r\n"
    return email.message_from_bytes(raw, policy=email.policy.default)

def shown_addresses(header):
    return ", ".join("%s <%s>" % (a.display_name, a.addr_spec) if a.display_name else a.addr_spec
                     for a in header.addresses)

# (typed, shown): what the user typed and what a reader must show.
subjects = [(s, s) for s in [
    "Re: 日本語 abc",
    "日本語の件名",
    "Fwd: 会議のお知らせ (10/1) 再送",
    "Re: [ml:123] 資料 と 議事録",
    "日本 語  テスト",
    "a  日本  b",
    "abc日本語def 続き",
    "café Müller © ¥100",
    "長い件名の試験" * 36,
    "x" + "あいうえおかきくけこ" * 15 + " end",
    " ".join("word%d" % i for i in range(200)),
    " ".join("word%d" % i for i in range(150)) + " 日本語 " + "z" * 900,
]]
names = [
    ('"山田 太郎" <taro@example.jp>', "山田 太郎 <taro@example.jp>"),
    ("山田 太郎 <taro@example.jp>", "山田 太郎 <taro@example.jp>"),
    ("a@example.com, 鈴木 <s@example.jp>", "a@example.com, 鈴木 <s@example.jp>"),
    ('"写し, 担当" <cc@example.jp>, b@example.jp', '"写し, 担当" <cc@example.jp>, b@example.jp'),
    ("José <j@example.com>", "José <j@example.com>"),
    ("Taro 山田 <t@example.jp>, 花子 <h@example.jp>", "Taro 山田 <t@example.jp>, 花子 <h@example.jp>"),
    (", ".join("名前%d <n%d@example.jp>" % (i, i) for i in range(40)),
     ", ".join("名前%d <n%d@example.jp>" % (i, i) for i in range(40))),
]
file_names = ["日本語 a.txt", "報告書 (最終版).pdf", "C++ notes 日本.txt", "café.txt",
              "a  b 日本.txt", "長い名前" * 30 + ".txt"]

def encoded(texts, mode, charset, encoding):
    data = "".join(t + "\n" for t in texts).encode()
    out = values(run(["encode-header", "--mode", str(mode), "--charset", charset,
                      "--encoding", str(encoding), "--each-line"], data))
    assert len(out) == len(texts), out
    return out

def ours_headers(raw_values):
    out = run(["decode-header", "--each-line"], b"".join(v + b"\n" for v in raw_values))
    return out.decode("utf-8").split("\n")[:-1]

for charset, encoding in [("UTF-8", 2), ("UTF-8", 3), ("ISO-2022-JP", 2), ("Shift_JIS", 3)]:
    raws = encoded([t for t, _ in subjects], 0, charset, encoding)
    for (typed, shown), raw, ours in zip(subjects, raws, ours_headers(raws)):
        python = str(read([b"Subject: " + raw + b"\r\n"])["Subject"])
        check("subject %s %d: %.30s" % (charset, encoding, typed), ours, python, shown)

for charset, encoding in [("UTF-8", 2), ("ISO-2022-JP", 3)]:
    raws = encoded([t for t, _ in names], 1, charset, encoding)
    for (typed, shown), raw, ours in zip(names, raws, ours_headers(raws)):
        python = shown_addresses(read([b"To: " + raw + b"\r\n"])["To"])
        check("names %s %d: %.30s" % (charset, encoding, typed), ours, python, shown)

# Encoded words in name= and filename=, as attachments are named with encoded words.
for charset, encoding in [("UTF-8", 2), ("ISO-2022-JP", 3)]:
    raws = encoded(file_names, 0, charset, encoding)
    for name, raw, ours in zip(file_names, raws, ours_headers(raws)):
        m = read([b'Content-Type: text/plain;\r\n name="' + raw + b'"\r\n',
                  b'Content-Disposition: attachment;\r\n filename="' + raw + b'"\r\n'])
        check("encoded file name %s %d: %s" % (charset, encoding, name[:30]), ours,
              m.get_filename(), name)

# RFC 2231 segments; our reader gets the joined value of the filename* parameters.
for charset in ["UTF-8", "ISO-2022-JP"]:
    for name in file_names:
        parameter = run(["encode-filename", "--charset", charset], name.encode())
        m = read([b"Content-Disposition: attachment;" + parameter.rstrip(b"\n") + b"\r\n"])
        segments = re.findall(rb"filename\*\d+\*=([^;\r\n]*)", parameter)
        plain = re.search(rb'filename="(.*)"', parameter)
        if segments:
            ours = run(["decode-rfc2231"], b"".join(segments)).decode("utf-8").rstrip("\n")
        else:
            ours = plain.group(1).decode("utf-8")
        check("RFC 2231 file name %s: %s" % (charset, name[:30]), ours, m.get_filename(), name)

# Received values folded by other mailers: unfolding removes the line break and keeps the
# blank; an encoded word a fold cut in two still decodes.
folded = [b"Maximum hop\r\n count exceeded", b"abc\r\n\tdef", b"one\r\n two\r\n  three",
          b"=?UTF-8?B?5YaZ\r\n 55yf?=", b"=?UTF-8?B?44GC?=\r\n =?UTF-8?B?44GE?=",
          b"Re: =?UTF-8?Q?=E4=BC=9A?=\r\n =?UTF-8?Q?=E8=AD=B0?= memo",
          b"x =?ISO-2022-JP?B?GyRCRnxLXBsoQg==?=\r\n  y"]
for raw, ours in zip(folded, ours_headers(folded)):
    python = str(read([b"Subject: " + raw + b"\r\n"])["Subject"])
    check("folded %r" % raw, ours, python, python)

if failures:
    print("%d failure(s)" % failures)
    sys.exit(1)
print("all passed")
EOF
