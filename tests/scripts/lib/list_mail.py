#!/usr/bin/env python3
"""Mail as a Japanese office inbox holds it, for the mail list's GUI test.

usage: list_mail.py MAILDIR PREFIX COUNT SEED

Writes COUNT messages into MAILDIR/new (Dovecot picks them up on the next access) and a
copy of each as PREFIX-N.eml beside MAILDIR (for the reference reader). The mix is
deterministic for a SEED: subjects in ISO-2022-JP, Shift_JIS and UTF-8 encoded words (B
and Q), folded long subjects, plain ASCII in mixed case, empty and missing subjects;
senders with encoded, quoted and no display names; dates in several zones, some missing;
text, multipart with attachments, replies of threads; bodies from a line to a few
kilobytes.
"""
import base64
import os
import quopri
import random
import sys
import time

WORDS = ["会議", "議事録", "請求書", "見積", "出張", "報告", "確認", "依頼", "案内", "打合せ",
         "週末", "予定", "資料", "送付", "お知らせ", "更新", "年末", "ご挨拶", "髙橋様", "ｶﾀｶﾅ"]
ASCII = ["Weekly report", "invoice", "Meeting Notes", "agenda", "Budget 2027", "release",
         "Server maintenance", "lunch?", "ZEBRA test", "alpha"]
NAMES = ["山田 太郎", "佐藤 花子", "鈴木 一郎", "高橋 美咲", "田中 健", "伊藤 さくら", "渡辺 翔"]
ZONES = ["+0900", "+0000", "-0500", "+0530", "-0800", "+0900", "+0900"]
CODECS = {"ISO-2022-JP": "iso2022_jp", "Shift_JIS": "shift_jis", "UTF-8": "utf-8"}


def b_word(text, charset):
    try:
        text.encode(CODECS[charset])
    except UnicodeEncodeError:  # 髙 and half-width kana are not in every charset
        charset = "UTF-8"
    return "=?%s?B?%s?=" % (charset, base64.b64encode(text.encode(CODECS[charset])).decode("ascii"))


def q_word(text):
    raw = text.encode("utf-8")
    body = "".join(chr(c) if (48 <= c <= 57 or 65 <= c <= 90 or 97 <= c <= 122) else
                   ("_" if c == 32 else "=%02X" % c) for c in raw)
    return "=?UTF-8?Q?%s?=" % body


def subject_header(rng, n):
    kind = rng.randrange(10)
    if kind == 0:
        return None  # no Subject header
    if kind == 1:
        return ""
    if kind == 2:
        return "%s %d" % (rng.choice(ASCII), n)
    text = "".join(rng.sample(WORDS, rng.randint(1, 4))) + " %d" % n
    if kind == 3:
        return "Re: " + b_word(text, "ISO-2022-JP")
    if kind == 4:
        return q_word(text)
    if kind == 5:
        return b_word(text, "Shift_JIS")
    if kind == 6:
        long_text = (text + " ") * 4
        pieces = [long_text[i:i + 10] for i in range(0, len(long_text), 10)]
        return "\r\n ".join(b_word(p, "UTF-8") for p in pieces)
    if kind == 7:
        return "[%s] %s" % (rng.choice(["info", "ML:123"]), b_word(text, "UTF-8"))
    return b_word(text, rng.choice(["ISO-2022-JP", "UTF-8"]))


def from_header(rng, n):
    box = "sender%d@%s" % (rng.randrange(40), rng.choice(["velmo.test", "example.jp", "Example.COM"]))
    kind = rng.randrange(4)
    if kind == 0:
        return box
    if kind == 1:
        return '"%s" <%s>' % (rng.choice(["Tanaka, Ichiro", "support team", "Alice B."]), box)
    return "%s <%s>" % (b_word(rng.choice(NAMES), rng.choice(["ISO-2022-JP", "UTF-8"])), box)


def date_header(rng, n):
    if rng.randrange(20) == 0:
        return None
    t = 1767225600 + rng.randrange(360 * 86400)  # during 2026
    zone = rng.choice(ZONES)
    sign = 1 if zone[0] == "+" else -1
    offset = sign * (int(zone[1:3]) * 3600 + int(zone[3:5]) * 60)
    return time.strftime("%a, %d %b %Y %H:%M:%S ", time.gmtime(t + offset)) + zone


def body_text(rng, n):
    lines = ["お世話になっております。", "番号 %d の本文です。" % n]
    lines += ["詳細は以下のとおりです。第%d項。" % i for i in range(rng.choice([1, 3, 20, 120]))]
    return "\r\n".join(lines) + "\r\n"


def text_part(text, rng):
    charset = rng.choice(["ISO-2022-JP", "UTF-8", "Shift_JIS"])
    if charset == "ISO-2022-JP":
        return ("Content-Type: text/plain; charset=ISO-2022-JP\r\nContent-Transfer-Encoding: 7bit\r\n\r\n"
                + text.encode("iso2022_jp").decode("ascii"))
    if charset == "Shift_JIS":
        encoded = quopri.encodestring(text.encode("shift_jis")).decode("ascii").replace("\n", "\r\n")
        return ("Content-Type: text/plain; charset=Shift_JIS\r\n"
                "Content-Transfer-Encoding: quoted-printable\r\n\r\n" + encoded)
    encoded = base64.encodebytes(text.encode("utf-8")).decode("ascii").replace("\n", "\r\n")
    return "Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: base64\r\n\r\n" + encoded


def message(rng, prefix, n, earlier):
    head = ["Return-Path: <list@velmo.test>", "From: " + from_header(rng, n),
            "To: user@velmo.test"]
    subject = subject_header(rng, n)
    if subject is not None:
        head.append("Subject: " + subject if subject else "Subject:")
    date = date_header(rng, n)
    if date is not None:
        head.append("Date: " + date)
    head.append("Message-ID: <%s-%d@velmo.test>" % (prefix, n))
    if earlier and rng.randrange(5) == 0:
        parent = rng.choice(earlier)
        head.append("In-Reply-To: <%s-%d@velmo.test>" % (prefix, parent))
    head.append("MIME-Version: 1.0")
    text = body_text(rng, n)
    if rng.randrange(4) != 0:
        return "\r\n".join(head) + "\r\n" + text_part(text, rng)
    boundary = "----=_list_%d" % n
    blob = bytes(rng.randrange(256) for _ in range(rng.choice([300, 5000])))
    name = b_word("添付%d.pdf" % n, "UTF-8")
    return ("\r\n".join(head) + '\r\nContent-Type: multipart/mixed; boundary="%s"\r\n\r\n' % boundary
            + "--%s\r\n" % boundary + text_part(text, rng) + "\r\n--%s\r\n" % boundary
            + 'Content-Type: application/pdf; name="%s"\r\n' % name
            + "Content-Transfer-Encoding: base64\r\n"
            + 'Content-Disposition: attachment; filename="%s"\r\n\r\n' % name
            + base64.encodebytes(blob).decode("ascii").replace("\n", "\r\n")
            + "--%s--\r\n" % boundary)


def main():
    maildir, prefix, count, seed = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    rng = random.Random(seed)
    emls = os.path.join(os.path.dirname(maildir.rstrip("/")), "eml")
    os.makedirs(emls, exist_ok=True)
    for n in range(1, count + 1):
        data = message(rng, prefix, n, list(range(1, n))).encode("ascii")
        # Names sort in delivery order, so the server numbers them 1, 2, ...
        with open(os.path.join(maildir, "new", "17000%05d.M%dP1.%s" % (n, n, prefix)), "wb") as f:
            f.write(data)
        with open(os.path.join(emls, "%s-%d.eml" % (prefix, n)), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
