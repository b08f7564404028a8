#!/usr/bin/env bash
# velmo-tool imap-check / imap-exec / folders / select against the real Dovecot of the test
# servers (tests/servers) over IMAPS: headers, then bodies; flags set by another client;
# marks executed; a message expunged by another client; three folders, one with a Japanese
# name; a folder recreated with a new UIDVALIDITY; arrival dates out of UID order under a
# lowered ImapDays; the TLS requirement and a wrong password.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/mail_servers.bash" VELMO_TEST_IMAPS_PORT
expect() {  # name expected actual
  if [ "$2" != "$3" ]; then fail "$1: expected [$2] got [$3]"; else ok "$1"; fi
}
cache_id=0123456789abcdef0123456789abcdef
inbox=MailCache-$cache_id-imap.dat

# A program folder with one IMAP account for USER; extra lines go into its section, lines
# after "--" into GENERAL.
home() {  # name user [account lines...] [-- general lines...]
  local dir=$work/$1 user=$2
  shift 2
  local account=() general=()
  while [ $# -gt 0 ]; do
    if [ "$1" = "--" ]; then shift; general=("$@"); break; fi
    account+=("$1"); shift
  done
  mkdir -p "$dir"
  {
    echo "[GENERAL]"
    echo "MailBoxCnt=1"
    printf '%s\n' "${general[@]}"
    echo "[MAILBOX-0]"
    echo "Name=\"$user\""
    echo "ReceiveProtocol=1"
    echo "Server=\"localhost\""
    echo "Port=$VELMO_TEST_IMAPS_PORT"
    echo "User=\"$user\""
    echo "PopSSL=1"
    echo "PopSSLType=0"
    case " ${account[*]}" in *" PopSSLVerify="*) ;; *) echo "PopSSLVerify=1" ;; esac
    echo "ImapDays=0"
    echo "ReceiveCacheId=\"$cache_id\""
    printf '%s\n' "${account[@]}"
  } | sed '/^$/d' >"$dir/settings.txt"
  { printf '\xff\xfe'; iconv -f UTF-8 -t UTF-16LE "$dir/settings.txt"; } >"$dir/Velmo.ini"
  echo "$dir"
}

# Asserts over a mail file of the program folder (a glob): items = [{header: value}] + "body".
box() {  # name dir python-expression glob
  if python3 "$work/box.py" "$2" "$4" "$3"; then ok "$1"; else fail "$1"; fi
}
cat >"$work/box.py" <<'EOF'
import glob, os, re, sys
files = glob.glob(os.path.join(sys.argv[1], sys.argv[2]))
if len(files) != 1:
    print('  files:', files, file=sys.stderr)
    sys.exit(1)
raw = open(files[0], 'rb').read().decode('utf-8-sig', 'replace')
items = []
for block in raw.split('\r\n.\r\n'):
    if not block.strip():
        continue
    head, _, body = block.partition('\r\n\r\n')
    item = {'body': body}
    for line in head.split('\r\n'):
        name, _, value = line.partition(': ')
        item[name] = value
    items.append(item)
def seeds():
    return [int(re.search(r'seed-(\d+)@', i.get('Message-Id', '')).group(1)) for i in items]
if not eval(sys.argv[3]):
    print('  items:', [(i.get('Message-Id'), i.get('X-Status'), i.get('X-Mark'), i.get('X-Download'),
                        i.get('X-UIDL', '')[-12:]) for i in items], file=sys.stderr)
    sys.exit(1)
EOF

# Another client on the plain IMAP port: seeds, flags, expunges, lists, recreates.
other() {  # user action folder [numbers...]
  python3 "$work/other.py" "$VELMO_TEST_IMAP_PORT" "$VELMO_TESTS/servers" "$@"
}
cat >"$work/other.py" <<'EOF'
import imaplib, re, sys, time
port, servers, user, action, folder = sys.argv[1:6]
# "n" or "n/days": seed n, its arrival date that many days ago.
numbers = [int(a.split('/')[0]) for a in sys.argv[6:]]
ages = [int(a.split('/')[1]) if '/' in a else 0 for a in sys.argv[6:]]
sys.path.insert(0, servers)
import seed
m = imaplib.IMAP4('127.0.0.1', int(port))
m.login(user, user + '-pass')
quoted = '"%s"' % folder
def uid_of(n):
    typ, data = m.uid('SEARCH', None, 'HEADER', 'Message-ID', 'seed-%d@' % n)
    return data[0].split()[0].decode()
if action == 'recreate':
    m.delete(quoted)
    action = 'seed'
if action == 'seed':
    if folder != 'INBOX':
        m.create(quoted)
    for n, age in zip(numbers, ages):
        when = imaplib.Time2Internaldate(time.time() - age * 86400) if age else None
        m.append(quoted, None, when, seed.message(n).encode('ascii'))
    m.logout()
    sys.exit(0)
m.select(quoted)
if action == 'ids':
    typ, data = m.uid('FETCH', '1:*', '(BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])')
    ids = sorted(int(n) for n in re.findall(rb'seed-(\d+)@', b''.join(
        part[1] if isinstance(part, tuple) else b'' for part in data)))
    print(' '.join(map(str, ids)))
elif action in ('seen', 'deleted'):
    for n in numbers:
        m.uid('STORE', uid_of(n), '+FLAGS', '(\\Seen)' if action == 'seen' else '(\\Deleted)')
elif action == 'expunge':
    for n in numbers:
        m.uid('STORE', uid_of(n), '+FLAGS', '(\\Deleted)')
    m.expunge()
elif action == 'validity':
    print(m.status(quoted, '(UIDVALIDITY)')[1][0].decode())
m.logout()
EOF
add_user imapa
add_user imapb
add_user imapc
jp=日本語
jp_raw='&ZeVnLIqe-'

# --- imapa: headers, folders, flags, marks, expunge by another client ----------------------
other imapa seed INBOX 1 2 3 4 5 || fail "seeding INBOX"
other imapa seed Archive 11 12 || fail "seeding Archive"
other imapa seed "$jp_raw" 21 22 || fail "seeding $jp"
h=$(home imapa imapa)
password "$h" imapa imapa-pass
run "first check lists the headers" 0 "imapa: new 5" "$h" imap-check imapa
box "five header-only items with IMAP identities" "$h" \
  'seeds() == [1,2,3,4,5] and all(i["X-Download"] == "0" and i.get("X-Velmo-IMAP-Headers") == "1" and i["X-UIDL"].startswith("IMAP1:") for i in items)' "$inbox"
out=$(tool "$h" folders imapa | tr -d '\r')
expect "the catalog starts with INBOX" "INBOX	shown" "$(printf '%s\n' "$out" | head -n 1)"
expect "the catalog lists the two other folders" "Archive|$jp" "$(printf '%s\n' "$out" | tail -n +2 | sort | paste -sd'|')"
run "a second check finds nothing new" 0 "imapa: new 0" "$h" imap-check imapa

other imapa seed INBOX 6 7 || fail "seeding 6 and 7"
other imapa seen INBOX 6 && other imapa deleted INBOX 7 || fail "flags by another client"
run "flags of another client: seen is read, deleted is not listed" 0 "imapa: new 1" "$h" imap-check imapa
box "message 6 listed as read, 7 not listed" "$h" \
  'seeds() == [1,2,3,4,5,6] and items[5]["X-Status"] == "2" and items[0]["X-Status"] == "1"' "$inbox"

tool "$h" mark imapa 0 receive && tool "$h" mark imapa 1 delete && tool "$h" mark imapa 3 delete ||
  fail "mark"
run "marks executed" 0 "imapa: received 1, deleted 2" "$h" imap-exec imapa
expect "the server lost exactly the marked messages" "1 3 5 6 7" "$(other imapa ids INBOX)"
box "message 1 received whole, 2 and 4 gone" "$h" \
  'seeds() == [1,3,5,6] and items[0]["X-Download"] == "1" and "番号 1" in items[0]["body"] and "X-Mark" not in items[0] and items[1]["X-Download"] == "0"' "$inbox"

other imapa expunge INBOX 3 || fail "expunge by another client"
run "a message expunged elsewhere leaves the list" 0 "imapa: new 0, removed 1" "$h" imap-check imapa
box "message 3 gone" "$h" 'seeds() == [1,5,6]' "$inbox"

run "select the Japanese folder" 0 "imapa: $jp (0)" "$h" select imapa "$jp"
run "check of the Japanese folder" 0 "imapa: new 2" "$h" imap-check imapa
box "its cache holds its two messages" "$h" 'seeds() == [21,22]' "ImapFolder-$cache_id-*.dat"
has "the Japanese folder is the shown one" "$jp	shown" "$(tool "$h" folders imapa)"
run "back to INBOX keeps its list" 0 "imapa: INBOX (3)" "$h" select imapa INBOX
run "INBOX check after switching finds nothing new" 0 "imapa: new 0" "$h" imap-check imapa
run "select Archive" 0 "imapa: Archive (0)" "$h" select imapa Archive
run "check of Archive" 0 "imapa: new 2" "$h" imap-check imapa
x=$(home hidden imapa 'ImapHiddenFolders="7:Archive;"')
password "$x" imapa imapa-pass
run "select of a hidden folder is refused" 1 "" "$x" select imapa Archive

# --- imapb: whole messages, a recreated folder (new UIDVALIDITY), the fast check ----------
other imapb seed Gen 31 32 33 || fail "seeding Gen"
g=$(home imapb imapb 'ImapFolder="Gen"' -- "ImapLazyBody=0" "ImapPartialKB=0")
password "$g" imapb imapb-pass
run "whole-message check" 0 "imapb: new 3" "$g" imap-check imapb
box "whole messages with bodies" "$g" \
  'seeds() == [31,32,33] and all(i["X-Download"] == "1" for i in items) and "Content-Disposition: attachment" in items[2]["body"]' "$inbox"
v1=$(other imapb validity Gen)
other imapb recreate Gen 31 32 33 34 || fail "recreating Gen"
v2=$(other imapb validity Gen)
if [ "$v1" != "$v2" ]; then ok "the folder has a new UIDVALIDITY"; else fail "UIDVALIDITY unchanged: $v1"; fi
run "after the new generation only the new message is downloaded" 0 "imapb: new 1" "$g" imap-check imapb
box "old items taken over under the new generation" "$g" \
  'seeds() == [31,32,33,34] and len(set(i["X-UIDL"].rsplit(":", 2)[1] for i in items)) == 1' "$inbox"
run "fast check records the state" 0 "imapb: new 0" "$g" imap-check imapb --fast
run "fast check of an unchanged folder" 0 "imapb: new 0" "$g" imap-check imapb --fast
other imapb seed Gen 35 >/dev/null 2>&1 || true
run "fast check finds the new message" 0 "imapb: new 1" "$g" imap-check imapb --fast
box "the new message is stored" "$g" 'seeds() == [31,32,33,34,35]' "$inbox"

# --- imapc: arrival dates out of UID order (moved mail); a lower ImapDays removes nothing ---
other imapc seed INBOX 41/2 42/400 43/3 || fail "seeding imapc"
c=$(home imapc imapc)
password "$c" imapc imapc-pass
run "check of mail with old arrival dates" 0 "imapc: new 3" "$c" imap-check imapc
iconv -f UTF-16LE -t UTF-8 "$c/Velmo.ini" | sed 's/^\xEF\xBB\xBF//; s/^ImapDays=0/ImapDays=30/' >"$c/days.txt"
{ printf '\xff\xfe'; iconv -f UTF-8 -t UTF-16LE "$c/days.txt"; } >"$c/Velmo.ini"
run "a lower ImapDays removes nothing still on the server" 0 "imapc: new 0" "$c" imap-check imapc
box "the message older than the days stays cached" "$c" 'seeds() == [41,42,43]' "$inbox"

# --- refusals ----------------------------------------------------------------------------
t=$(home notls imapb 'PopSSLVerify=0')
password "$t" imapb imapb-pass
run "an account without verification is refused" 1 \
  "imapb: error: IMAP requires TLS (SSL type: Auto) and certificate verification." "$t" imap-check imapb
w=$(home wrong imapb)
password "$w" imapb wrong-pass
run "wrong password" 1 \
  "imapb: error: IMAP command rejected. Check credentials, folder, and service access settings." \
  "$w" imap-check imapb
run "not an IMAP account" 1 "" "$w" imap-check nobody

[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "all passed"
