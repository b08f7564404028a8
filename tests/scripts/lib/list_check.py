#!/usr/bin/env python3
"""Checks what the program's mail list shows against the box as velmo-tool reads it and
against Python's email package, for tests/scripts/gui_list.sh.

  list_check.py rows ROWS ITEMS KIND [EML_DIR]
      every row (velmo-drive list-rows --header) shows the texts, icon, dimming, overlay and
      paperclip of the item at the same place in the box (velmo-tool list); with EML_DIR
      the subject and sender also equal what Python's email reads from the message file
  list_check.py texts ITEMS KIND
      the subject and sender texts of the items, one a line, for velmo-drive collate
  list_check.py order ROWS ITEMS KIND RANKS KEY
      the rows are the box's items, ordered by sort key KEY (±1 … ±5, ±102 icon order) and
      the header shows the mark of that key; RANKS holds the system order of the "texts"
      lines
  list_check.py threads ROWS ITEMS THREADS
      the rows are in the order velmo-tool thread gave for the box's message files
      (THREADS), each subject behind the blanks and "  + " of its depth

KIND is "account", "save" or "send". Failures are printed one a line; the exit code is 1
when there was any.
"""
import datetime
import email
import email.header
import email.policy
import email.utils
import json
import os
import re
import sys

TITLES = ["件名", "差出人", "日付", "サイズ", "受信日時"]
TOKYO = datetime.timezone(datetime.timedelta(hours=9))
failures = []


def load_lines(path):
    with open(path, encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.strip()]


def local_time(filetime):
    if not filetime:
        return None
    utc = datetime.datetime(1601, 1, 1, tzinfo=datetime.timezone.utc) + datetime.timedelta(
        microseconds=filetime // 10)
    return utc.astimezone(TOKYO)


def date_text(item, kind):
    date = item.get("Date", "")
    if kind == "send" and date and not re.match(r"^\d{4}/\d\d/\d\d \d\d:\d\d$", date):
        parsed = email.utils.parsedate_to_datetime(date)
        return parsed.astimezone(TOKYO).strftime("%Y/%m/%d %H:%M")
    return date


def expected_columns(item, kind):
    received = local_time(item.get("ReceivedAt", 0))
    return [
        item.get("Subject") or "(no subject)",
        item.get("To" if kind == "send" else "From", ""),
        date_text(item, kind),
        item.get("Size", ""),
        received.strftime("%Y/%m/%d %H:%M") if received else date_text(item, kind),
    ]


def expected_state(item, kind):
    mark = item.get("Mark", 0)
    cut = kind == "account" and item.get("Download", 0) == 0 and mark not in (3, 4)
    large = item.get("Uidl", "").startswith("IMAP1:") and int(item.get("Size") or 0) > 67108864
    overlay = 2 if large else (1 if item.get("New", 0) == 1 else 0)
    return {"image": mark, "cut": cut, "overlay": overlay,
            "state_image": 1 if item.get("Multipart", 0) == 1 else 0}


def squeeze(text):
    return " ".join(text.split())


def decoded(raw):
    """A raw header value as display text: unfolded, encoded words decoded."""
    if raw is None:
        return ""
    unfolded = re.sub(r"\r?\n[ \t]", " ", str(raw))
    text = ""
    for chunk, charset in email.header.decode_header(unfolded):
        if isinstance(chunk, str):
            text += chunk
        else:
            text += chunk.decode(charset or "ascii", "replace")
    return squeeze(text)


def python_reading(path):
    with open(path, "rb") as f:
        message = email.message_from_bytes(f.read(), policy=email.policy.compat32)
    return decoded(message.get("Subject")), decoded(message.get("From"))


def check_rows(rows_path, items_path, kind, eml_dir=None):
    lines = load_lines(rows_path)
    header, rows = lines[0]["header"], lines[1:]
    items = load_lines(items_path)
    titles = list(TITLES)
    if kind == "send":
        titles[1] = "受取人"
    if header != titles:
        failures.append("header %r, expected %r" % (header, titles))
    if len(rows) != len(items):
        failures.append("%d rows for %d items" % (len(rows), len(items)))
    compared = 0
    for row, item in zip(rows, items):
        where = "row %d (%s)" % (row["index"], item.get("MessageId", ""))
        want = expected_columns(item, kind)
        if row["columns"] != want:
            failures.append("%s: %r, expected %r" % (where, row["columns"], want))
        for name, value in expected_state(item, kind).items():
            if row[name] != value:
                failures.append("%s: %s %r, expected %r" % (where, name, row[name], value))
        if eml_dir:
            match = re.match(r"<([ab])-(\d+)@", item.get("MessageId", ""))
            if not match:
                failures.append("%s: no message file" % where)
                continue
            subject, sender = python_reading(
                os.path.join(eml_dir, "%s-%s.eml" % (match.group(1), match.group(2))))
            if squeeze(row["columns"][0]) != (subject or "(no subject)"):
                failures.append("%s: subject %r, Python reads %r" % (where, row["columns"][0], subject))
            if squeeze(row["columns"][1]) != sender:
                failures.append("%s: sender %r, Python reads %r" % (where, row["columns"][1], sender))
            compared += 1
    return compared


def texts(items_path, kind):
    for item in load_lines(items_path):
        print(item.get("Subject", ""))
        print(item.get("To" if kind == "send" else "From", ""))


def arrival_number(item, kind):
    received = local_time(item.get("ReceivedAt", 0))
    if received:
        return int(received.strftime("%Y%m%d%H%M%S"))
    digits = re.sub(r"\D", "", date_text(item, kind))
    return int(digits) * 100 if len(digits) == 12 else 0


def uid(item):
    uidl = item.get("Uidl", "")
    if not uidl.startswith("IMAP1:"):
        return None
    tail = uidl.rsplit(":", 1)[1]
    return int(tail) if tail.isdigit() else None


def icon_order(item):
    mark, downloaded = item.get("Mark", 0), item.get("Download", 0) == 1
    if mark == 1:
        return 1 if downloaded else 2
    if mark == 2:
        return 3 if downloaded else 4
    return {5: 5, 7: 6, 3: 7, 4: 8, 6: 9}.get(mark, 10)


def indent_prefix(depth):
    if depth <= 0:
        return ""
    return " " * (4 * depth - 5 if depth >= 2 else 0) + "  + "


def check_threads(rows_path, items_path, threads_path):
    rows = [r for r in load_lines(rows_path) if "index" in r]
    items = {i.get("MessageId"): i for i in load_lines(items_path)}
    want = []
    with open(threads_path, encoding="utf-8") as f:
        for line in f:
            _, depth, name = line.rstrip("\r\n").split("\t")
            prefix, n = name[:-4].split("-")
            item = items["<%s-%s@velmo.test>" % (prefix, n)]
            want.append(indent_prefix(int(depth)) + (item.get("Subject") or "(no subject)"))
    got = [r["columns"][0] for r in rows]
    if len(got) != len(want):
        failures.append("%d rows, %d in thread order" % (len(got), len(want)))
    for i, (g, w) in enumerate(zip(got, want)):
        if g != w:
            failures.append("thread row %d: %r, expected %r" % (i, g, w))
            break
    if not any(w.startswith("  + ") for w in want):
        failures.append("no reply in the thread order")


def compare(a, b, key, kind):
    """The ascending comparison of two items (index, item, subject rank, sender rank),
    the key's sign applied."""
    k = abs(key)
    if k == 5:
        na, nb = arrival_number(a[1], kind), arrival_number(b[1], kind)
        if (na == 0) != (nb == 0):
            return 1 if na == 0 else -1  # no time: last in both directions
        r = (na > nb) - (na < nb)
        if r == 0:
            ua, ub = uid(a[1]), uid(b[1])
            if ua is not None and ub is not None:
                r = (ua > ub) - (ua < ub)
            if r == 0:
                r = (a[1]["No"] > b[1]["No"]) - (a[1]["No"] < b[1]["No"])
        return -r if key < 0 else r
    if k == 102:
        va, vb = icon_order(a[1]), icon_order(b[1])
    elif k == 1:
        va, vb = a[2], b[2]
    elif k == 2:
        va, vb = a[3], b[3]
    elif k == 3:
        va = re.sub(r"\D", "", date_text(a[1], kind)) if re.match(r"^\d{4}/", date_text(a[1], kind)) else ""
        vb = re.sub(r"\D", "", date_text(b[1], kind)) if re.match(r"^\d{4}/", date_text(b[1], kind)) else ""
    else:
        va, vb = int(a[1].get("Size") or 0), int(b[1].get("Size") or 0)
    r = (va > vb) - (va < vb)
    return -r if key < 0 else r


def check_order(rows_path, items_path, kind, ranks_path, key):
    lines = load_lines(rows_path)
    header, rows = lines[0]["header"], lines[1:]
    items = load_lines(items_path)
    with open(ranks_path) as f:
        ranks = [int(x) for x in f.read().split()]
    entries = [(i, item, ranks[2 * i], ranks[2 * i + 1]) for i, item in enumerate(items)]
    # Rows back to items by their texts; the texts of one box's items are all different.
    by_texts = {}
    for entry in entries:
        by_texts.setdefault(tuple(expected_columns(entry[1], kind)[:4]), []).append(entry)
    shown = []
    for row in rows:
        found = by_texts.get(tuple(row["columns"][:4]))
        if not found:
            failures.append("key %d: row %d %r is no item of the box" % (key, row["index"], row["columns"]))
            return
        shown.append(found.pop(0))
    if len(shown) != len(items):
        failures.append("key %d: %d rows for %d items" % (key, len(shown), len(items)))
    for a, b in zip(shown, shown[1:]):
        if compare(a, b, key, kind) > 0:
            failures.append("key %d: %r before %r" % (key, expected_columns(a[1], kind),
                                                       expected_columns(b[1], kind)))
            break
    titles = list(TITLES)
    if kind == "send":
        titles[1] = "受取人"
    column = abs(key) - 1
    want = list(titles)
    if column < len(titles):
        want[column] = ("▲ %s [昇順]" if key > 0 else "▼ %s [降順]") % titles[column]
    if header != want:
        failures.append("key %d: header %r, expected %r" % (key, header, want))


def main():
    command = sys.argv[1]
    if command == "rows":
        compared = check_rows(*sys.argv[2:5], *(sys.argv[5:6] or [None]))
        if len(sys.argv) > 5 and compared == 0:
            failures.append("no row was compared with Python's reading")
    elif command == "texts":
        texts(sys.argv[2], sys.argv[3])
    elif command == "threads":
        check_threads(sys.argv[2], sys.argv[3], sys.argv[4])
    elif command == "order":
        check_order(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5], int(sys.argv[6]))
    for line in failures[:20]:
        print(line)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
