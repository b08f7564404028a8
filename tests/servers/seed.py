#!/usr/bin/env python3
"""Puts N generated messages into a user's INBOX of the running test stack.

usage: seed.py SERVERS_DIR USER COUNT [--start K]

Messages are written straight into the user's maildir (new/), which Dovecot indexes on the
next access, so 10,000 messages take a few seconds. Every message is numbered K, K+1, ...;
subjects alternate between ISO-2022-JP and UTF-8 encoded words (Japanese text), and every
third message is multipart/mixed with a text part and a small binary attachment.
"""
import base64
import os
import pwd
import sys
import time

SUBJECTS = ["会議の議事録", "請求書の送付について", "週末の予定", "テスト配信", "ご確認のお願い"]
BODIES = ["お世話になっております。\r\n本文の確認用の行です。\r\n", "これはテストメールです。\r\nよろしくお願いします。\r\n"]


def encoded_word(text, charset):
    codec = "iso2022_jp" if charset == "ISO-2022-JP" else "utf-8"
    return "=?%s?B?%s?=" % (charset, base64.b64encode(text.encode(codec)).decode("ascii"))


def body_part(text, charset):
    if charset == "ISO-2022-JP":
        return ("Content-Type: text/plain; charset=ISO-2022-JP\r\nContent-Transfer-Encoding: 7bit\r\n\r\n"
                + text.encode("iso2022_jp").decode("ascii"))
    encoded = base64.encodebytes(text.encode("utf-8")).decode("ascii").replace("\n", "\r\n")
    return "Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: base64\r\n\r\n" + encoded


def message(n):
    charset = "ISO-2022-JP" if n % 2 == 0 else "UTF-8"
    subject = "%s %d" % (SUBJECTS[n % len(SUBJECTS)], n)
    date = time.strftime("%a, %d %b %Y %H:%M:%S +0900", time.gmtime(1700000000 + n * 60))
    head = ("Return-Path: <sender%d@velmo.test>\r\n"
            "From: =?UTF-8?B?%s?= <sender%d@velmo.test>\r\n"
            "To: user@velmo.test\r\n"
            "Subject: %s\r\n"
            "Date: %s\r\n"
            "Message-ID: <seed-%d@velmo.test>\r\n"
            "MIME-Version: 1.0\r\n"
            % (n % 97, base64.b64encode(("送信者 %d" % (n % 97)).encode("utf-8")).decode("ascii"),
               n % 97, encoded_word(subject, charset), date, n))
    text = BODIES[n % len(BODIES)] + "番号 %d\r\n" % n
    if n % 3 != 0:
        return head + body_part(text, charset)
    boundary = "----=_seed_%d" % n
    blob = bytes((n * 31 + i) % 256 for i in range(600))
    attachment = base64.encodebytes(blob).decode("ascii").replace("\n", "\r\n")
    filename = encoded_word("添付%d.bin" % n, "UTF-8")
    return (head + 'Content-Type: multipart/mixed; boundary="%s"\r\n\r\n' % boundary
            + "This is a multi-part message in MIME format.\r\n"
            + "--%s\r\n" % boundary + body_part(text, charset) + "\r\n"
            + "--%s\r\n" % boundary
            + 'Content-Type: application/octet-stream; name="%s"\r\n' % filename
            + "Content-Transfer-Encoding: base64\r\n"
            + 'Content-Disposition: attachment; filename="%s"\r\n\r\n' % filename
            + attachment + "--%s--\r\n" % boundary)


def main():
    args = sys.argv[1:]
    start = 1
    if "--start" in args:
        i = args.index("--start")
        start = int(args[i + 1])
        del args[i:i + 2]
    if len(args) != 3:
        sys.exit(__doc__)
    servers, user, count = args[0], args[1], int(args[2])
    maildir = os.path.join(servers, "mail", user, "Maildir")
    if not os.path.isdir(os.path.join(maildir, "new")):
        sys.exit("seed: no maildir for user %s in %s" % (user, servers))
    owner = pwd.getpwnam("nobody")
    stamp = int(time.time())
    for n in range(start, start + count):
        name = "%d.M%dP%d.velmoseed" % (stamp, n, os.getpid())
        tmp = os.path.join(maildir, "tmp", name)
        with open(tmp, "wb") as f:
            f.write(message(n).encode("ascii"))
        os.chown(tmp, owner.pw_uid, owner.pw_gid)
        os.rename(tmp, os.path.join(maildir, "new", name))


if __name__ == "__main__":
    main()
