#!/usr/bin/env bash
# velmo-tool check / exec / mark against the real Dovecot of the test servers (tests/servers):
# headers-only and whole-message checks, receive and delete marks, a message deleted by
# another client between check and execution, APOP, STLS, POP3S, receive filters.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/mail_servers.bash" VELMO_TEST_POP3_PORT
expect() {  # name expected actual
  if [ "$2" != "$3" ]; then fail "$1: expected [$2] got [$3]"; else ok "$1"; fi
}

# A program folder with one POP3 account for USER; extra lines go into its section, lines
# after "--" into GENERAL.
home() {  # name user port [account lines...] [-- general lines...]
  local dir=$work/$1 user=$2 port=$3
  shift 3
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
    echo "Server=\"localhost\""
    echo "Port=$port"
    echo "User=\"$user\""
    printf '%s\n' "${account[@]}"
  } | sed '/^$/d' >"$dir/settings.txt"
  { printf '\xff\xfe'; iconv -f UTF-8 -t UTF-16LE "$dir/settings.txt"; } >"$dir/Velmo.ini"
  echo "$dir"
}
# Asserts over the account's mail file: items = [{header: value}] plus "body".
box() {  # name dir python-expression [file]
  if python3 - "$2/${4:-MailBox0.dat}" "$3" <<'EOF'; then ok "$1"; else fail "$1"; fi
import re, sys
raw = open(sys.argv[1], 'rb').read().decode('utf-8-sig')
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
def nos():
    return [int(i['X-No']) for i in items]
if not eval(sys.argv[2]):
    print('  items:', [(i.get('Message-Id'), i.get('X-No'), i.get('X-Mark'), i.get('X-Download'))
                       for i in items], file=sys.stderr)
    sys.exit(1)
EOF
}
# The server's view through another client: Message-Id numbers in server order, or a DELE.
other() {  # user password action [seed]
  python3 - "$VELMO_TEST_POP3_PORT" "$@" <<'EOF'
import poplib, re, sys
port, user, password, action = sys.argv[1:5]
p = poplib.POP3('127.0.0.1', int(port))
p.user(user)
p.pass_(password)
count = p.stat()[0]
ids = []
for n in range(1, count + 1):
    head = b'\n'.join(p.top(n, 0)[1]).decode('ascii', 'replace')
    ids.append(int(re.search(r'seed-(\d+)@', head).group(1)))
if action == 'ids':
    print(' '.join(map(str, ids)))
elif action == 'dele':
    p.dele(ids.index(int(sys.argv[5])) + 1)
p.quit()
EOF
}
seed() { $VELMO_TEST_SEED "$1" "$2" --start "$3" >/dev/null || fail "seeding $1"; }
for u in pop3a pop3b pop3c pop3d; do add_user $u; done

# --- pop3a: headers only, marks, a deletion by another client in between ---------------
seed pop3a 6 1
h=$(home pop3a pop3a "$VELMO_TEST_POP3_PORT")
password "$h" pop3a pop3a-pass
run "first check lists six" 0 "pop3a: new 6" "$h" check
box "six header-only items numbered 1..6 with UIDLs" "$h" \
  'seeds() == [1,2,3,4,5,6] and nos() == [1,2,3,4,5,6] and all(i["X-Download"] == "0" and i.get("X-UIDL") for i in items)'
run "second check finds nothing new" 0 "pop3a: new 0" "$h" check
tool "$h" mark pop3a 0 receive && tool "$h" mark pop3a 1 delete && tool "$h" mark pop3a 3 delete ||
  fail "mark"
box "marks stored" "$h" '[i.get("X-Mark") for i in items][:4] == ["3", "4", None, "4"]'

other pop3a pop3a-pass dele 3
run "execution stops at the changed numbering" 1 "メール番号の同期が取れませんでした" "$h" exec
expect "nothing deleted by the stopped execution" "1 2 4 5 6" "$(other pop3a pop3a-pass ids)"
box "message 1 was received before the stop" "$h" \
  'items[0]["X-Download"] == "1" and "X-Mark" not in items[0] and "番号 1" in items[0]["body"]'
run "check brings the list back in step" 0 "pop3a: new 0" "$h" check
box "message 3 gone, the rest renumbered with their marks" "$h" \
  'seeds() == [1,2,4,5,6] and nos() == [1,2,3,4,5] and [i.get("X-Mark") for i in items][:3] == [None, "4", "4"]'
run "execution deletes the two marked" 0 "pop3a: received 0, deleted 2" "$h" exec
expect "server keeps the others in order" "1 5 6" "$(other pop3a pop3a-pass ids)"
box "local list numbered like the server" "$h" 'seeds() == [1,5,6] and nos() == [1,2,3]'
seed pop3a 1 7
run "check after execution finds the new one only" 0 "pop3a: new 1" "$h" check
box "new message numbered 4" "$h" 'seeds() == [1,5,6,7] and nos() == [1,2,3,4]'

# --- pop3b: whole messages, receive of the rest ---------------------------------------------
seed pop3b 3 1
h=$(home pop3b pop3b "$VELMO_TEST_POP3_PORT" -- "ListDownload=1")
password "$h" pop3b pop3b-pass
run "whole-message check" 0 "pop3b: new 3" "$h" check
box "whole messages downloaded" "$h" \
  'seeds() == [1,2,3] and all(i["X-Download"] == "1" for i in items) and "番号 1" in items[0]["body"] and "attachment" in items[2]["body"]'
b=$(home pop3b-headers pop3b "$VELMO_TEST_POP3_PORT" -- "ListGetLine=0")
password "$b" pop3b pop3b-pass
run "header-only check without body lines" 0 "pop3b: new 3" "$b" check
tool "$b" mark pop3b 0 receive || fail "mark receive"
run "receive mark executed" 0 "pop3b: received 1, deleted 0" "$b" exec
box "received message has its body, the others none" "$b" \
  'items[0]["X-Download"] == "1" and "番号 1" in items[0]["body"] and items[1]["body"] == "" and items[2]["X-Download"] == "0"'

# --- pop3d: a check and an execution long enough to send commands ahead ------------------
# Dovecot announces PIPELINING: CAPA is asked once, then commands go ahead; the log shows
# them in the order sent.
sent_in_order() {  # name home python-expression-for-the-expected-commands
  if python3 - "$2/Velmo.log" "$3" <<'EOF'; then ok "$1"; else fail "$1"; fi
import re, sys
log = open(sys.argv[1], encoding='utf-8').read()
commands = re.findall(r'\] (CAPA|LIST \d+|RETR \d+|TOP \d+ \d+)\r?$', log, re.M)
if commands != eval(sys.argv[2]):
    print('  commands:', commands[:12], '...', file=sys.stderr)
    sys.exit(1)
EOF
}
# The fields through velmo-tool and the stored text from the mail file (blocks end in a "."
# line; the text in them is dot-stuffed), against the seeded files read by Python's email:
# a single-part body is stored decoded from its transfer encoding, a multipart one as sent.
as_seeded() {  # name home server-numbers...
  local name=$1 dir=$2
  shift 2
  tool "$dir" list pop3d >"$work/pop3d.json" || fail "list pop3d"
  if python3 - "$VELMO_TEST_SERVERS_DIR/mail/pop3d/Maildir" "$work/pop3d.json" "$dir/MailBox0.dat" "$@" <<'EOF'; then ok "$name"; else fail "$name"; fi
import email, email.policy, glob, json, os, re, sys
seeded = {}
for path in glob.glob(os.path.join(sys.argv[1], 'cur', '*')) + glob.glob(os.path.join(sys.argv[1], 'new', '*')):
    raw = open(path, 'rb').read()
    seeded[int(re.search(rb'<seed-(\d+)@', raw).group(1))] = raw
items = [json.loads(line) for line in open(sys.argv[2], encoding='utf-8')]
data = open(sys.argv[3], 'rb').read()
data = data[3:] if data.startswith(b'\xef\xbb\xbf') else data
blocks = [b for b in data.split(b'\r\n.\r\n') if b.strip()]
bad = []
for number in map(int, sys.argv[4:]):
    item, block, raw = items[number - 1], blocks[number - 1], seeded.get(number, b'\r\n\r\n')
    body = re.sub(rb'(^|\r\n)\.\.', rb'\1.', block.split(b'\r\n\r\n', 1)[1])
    parsed = email.message_from_bytes(raw, policy=email.policy.default)
    stored = (parsed.get_payload(decode=True) if not parsed.is_multipart()
              else raw.split(b'\r\n\r\n', 1)[1])
    got = (item.get('MessageId'), item.get('No'), item.get('Download'), item.get('Subject'),
           item.get('From'), item.get('Multipart'), body)
    want = ('<seed-%d@velmo.test>' % number, number, 1, str(parsed['Subject']), str(parsed['From']),
            int(parsed.is_multipart()), stored)
    if got != want:
        if not bad:
            print('  first difference:', got, want, file=sys.stderr)
        bad.append(number)
if len(items) != 40 or len(blocks) != 40 or bad:
    print('  items:', len(items), 'blocks:', len(blocks), 'differing:', bad[:10], file=sys.stderr)
    sys.exit(1)
EOF
}
seed pop3d 40 1
h=$(home pop3d pop3d "$VELMO_TEST_POP3_PORT" -- "ListDownload=1" "SocLog=1")
password "$h" pop3d pop3d-pass
run "whole-message check of forty" 0 "pop3d: new 40" "$h" check
sent_in_order "check: CAPA once, then LIST and RETR in order" "$h" \
  "['CAPA'] + [c for n in range(1, 41) for c in ('LIST %d' % n, 'RETR %d' % n)]"
as_seeded "every message stored as seeded" "$h" $(seq 1 40)
run "next check finds nothing new" 0 "pop3d: new 0" "$h" check
# Over TLS many replies arrive in each read of decrypted records.
h=$(home pop3d-tls pop3d "$VELMO_TEST_POP3S_PORT" "PopSSL=1" "PopSSLType=0" "PopSSLVerify=1" \
  -- "ListDownload=1" "SocLog=1")
password "$h" pop3d pop3d-pass
run "POP3S whole-message check of forty" 0 "pop3d: new 40" "$h" check
sent_in_order "POP3S: CAPA once, then LIST and RETR in order" "$h" \
  "['CAPA'] + [c for n in range(1, 41) for c in ('LIST %d' % n, 'RETR %d' % n)]"
as_seeded "POP3S: every message stored as seeded" "$h" $(seq 1 40)

h=$(home pop3d-marks pop3d "$VELMO_TEST_POP3_PORT" -- "ListGetLine=0" "SocLog=1")
password "$h" pop3d pop3d-pass
run "headers-only check of forty" 0 "pop3d: new 40" "$h" check
sent_in_order "headers: CAPA once, then LIST and TOP in order" "$h" \
  "['CAPA'] + [c for n in range(1, 41) for c in ('LIST %d' % n, 'TOP %d 0' % n)]"
marked="3 5 6 9 12 17 20 21 30 38"
for n in $marked; do tool "$h" mark pop3d $((n - 1)) receive || fail "mark $n"; done
rm -f "$h/Velmo.log"
run "execution of ten receive marks" 0 "pop3d: received 10, deleted 0" "$h" exec
sent_in_order "execution: CAPA once, then RETR in box order" "$h" \
  "['CAPA'] + ['RETR %s' % n for n in '$marked'.split()]"
as_seeded "the received messages stored as seeded" "$h" $marked

# --- pop3c: APOP, STLS, POP3S, filters, login failures ------------------------------------
seed pop3c 5 1
h=$(home apop pop3c "$VELMO_TEST_POP3_PORT" "APOP=1")
password "$h" pop3c pop3c-pass
run "APOP login" 0 "pop3c: new 5" "$h" check
h=$(home stls pop3c "$VELMO_TEST_POP3_PORT" "PopSSL=1" "PopSSLType=4" "PopSSLVerify=1")
password "$h" pop3c pop3c-pass
run "STLS with certificate verification" 0 "pop3c: new 5" "$h" check
h=$(home pop3s pop3c "$VELMO_TEST_POP3S_PORT" "PopSSL=1" "PopSSLType=0" "PopSSLVerify=1")
password "$h" pop3c pop3c-pass
run "POP3S with certificate verification" 0 "pop3c: new 5" "$h" check
h=$(home filters pop3c "$VELMO_TEST_POP3_PORT" "FilterEnable=1" "FilterCnt=3" \
  "FILTER-0_Enable=1" "FILTER-0_Action=0" "FILTER-0_Header1=\"Subject:\"" "FILTER-0_Content1=\"*週末*\"" \
  "FILTER-1_Enable=1" "FILTER-1_Action=3" "FILTER-1_Header1=\"Subject:\"" "FILTER-1_Content1=\"*テスト*\"" \
  "FILTER-2_Enable=1" "FILTER-2_Action=5" "FILTER-2_Header1=\"From:\"" "FILTER-2_Content1=\"*sender4@*\"")
password "$h" pop3c pop3c-pass
run "filtered check" 0 "pop3c: new 4" "$h" check
box "the weekend message is not listed" "$h" 'seeds() == [1,3,4,5] and nos() == [1,3,4,5]'
box "the test message carries the delete mark" "$h" \
  '[i.get("X-Mark") for i in items] == [None, "4", None, None]'
box "message 4 copied into the save box" "$h" 'seeds() == [4]' SaveBox.dat
run "check after filtering finds nothing new" 0 "pop3c: new 0" "$h" check

h=$(home wrong pop3c "$VELMO_TEST_POP3_PORT")
password "$h" pop3c wrong-pass
run "wrong password" 1 "pop3c: error: ユーザ名かパスワードが間違っています  -ERR" "$h" check
h=$(home nopass pop3c "$VELMO_TEST_POP3_PORT")
run "no stored password" 1 "pop3c: error: パスワードが設定されていません" "$h" check
run "unknown account" 1 "" "$h" check nobody

[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "all passed"
