#!/usr/bin/env bash
# velmo-tool check / exec over POP3 and IMAP accounts together against the real Dovecot of
# the test servers (tests/servers): one cyclic run serves each account with its own protocol
# in box order, leaves out the accounts excluded from it, executes marks on both, and goes on
# past a failing IMAP account when errors are ignored.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/mail_servers.bash" VELMO_TEST_IMAPS_PORT
expect() {  # name expected actual
  if [ "$2" != "$3" ]; then fail "$1: expected [$2] got [$3]"; else ok "$1"; fi
}
seed() { $VELMO_TEST_SEED "$1" "$2" --start "$3" >/dev/null || fail "seeding $1"; }

# Account sections: "pop USER [lines...]" or "imap USER CACHE-ID [lines...]", separated by
# "--"; after "==" the GENERAL lines.
home() {  # name sections...
  local dir=$work/$1
  shift
  mkdir -p "$dir"
  local sections=() general=() current="" count=0
  while [ $# -gt 0 ]; do
    case "$1" in
      --) sections+=("$current"); current=""; shift ;;
      ==) shift; general=("$@"); break ;;
      *) current+="$1"$'\n'; shift ;;
    esac
  done
  [ -n "$current" ] && sections+=("$current")
  {
    echo "[GENERAL]"
    echo "MailBoxCnt=${#sections[@]}"
    printf '%s\n' "${general[@]}"
    for section in "${sections[@]}"; do
      mapfile -t words <<<"${section%$'\n'}"
      echo "[MAILBOX-$count]"
      echo "Name=\"${words[1]}\""
      echo "Server=\"localhost\""
      echo "User=\"${words[1]}\""
      if [ "${words[0]}" = imap ]; then
        echo "ReceiveProtocol=1"
        echo "Port=$VELMO_TEST_IMAPS_PORT"
        echo "PopSSL=1"
        echo "PopSSLType=0"
        case " ${words[*]}" in *" PopSSLVerify="*) ;; *) echo "PopSSLVerify=1" ;; esac
        echo "ImapDays=0"
        echo "ReceiveCacheId=\"${words[2]}\""
        printf '%s\n' "${words[@]:3}"
      else
        echo "Port=$VELMO_TEST_POP3_PORT"
        printf '%s\n' "${words[@]:2}"
      fi
      count=$((count + 1))
    done
  } | sed '/^$/d' >"$dir/settings.txt"
  { printf '\xff\xfe'; iconv -f UTF-8 -t UTF-16LE "$dir/settings.txt"; } >"$dir/Velmo.ini"
  echo "$dir"
}

# Asserts over a mail file of the program folder (a glob): items = [{header: value}] + "body".
box() {  # name dir python-expression glob
  if python3 - "$2" "$4" "$3" <<'EOF'; then ok "$1"; else fail "$1"; fi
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
    print('  items:', [(i.get('Message-Id'), i.get('X-Mark'), i.get('X-Download')) for i in items],
          file=sys.stderr)
    sys.exit(1)
EOF
}

# The seed numbers a user's server mailbox holds, read by another client.
ids() {  # user
  python3 - "$VELMO_TEST_IMAP_PORT" "$1" <<'EOF'
import imaplib, re, sys
m = imaplib.IMAP4('127.0.0.1', int(sys.argv[1]))
m.login(sys.argv[2], sys.argv[2] + '-pass')
m.select('INBOX')
typ, data = m.uid('FETCH', '1:*', '(BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])')
print(' '.join(map(str, sorted(int(n) for n in re.findall(rb'seed-(\d+)@', b''.join(
    part[1] if isinstance(part, tuple) else b'' for part in data))))))
m.logout()
EOF
}

lines() { tr -d '\r' | paste -sd'|'; }

for u in cyclep cyclei cyclex; do add_user $u; done
id_i=11111111111111111111111111111111
id_x=22222222222222222222222222222222

# --- one cyclic run over a POP3 account, an IMAP account and a left-out IMAP account -------
seed cyclep 3 1
seed cyclei 2 11
seed cyclex 1 21
h=$(home mixed pop cyclep -- imap cyclei "$id_i" -- imap cyclex "$id_x" "CyclicFlag=1")
password "$h" cyclep cyclep-pass
password "$h" cyclei cyclei-pass
password "$h" cyclex cyclex-pass
out=$(tool "$h" check --verbose 2>"$work/stderr")
code=$?
expect "the cyclic check serves both accounts in box order" "0 cyclep: new 3|cyclei: new 2" \
  "$code $(printf '%s\n' "$out" | lines)"
has "IMAP status texts reach --verbose" "[cyclei] " "$(cat "$work/stderr")"
box "POP3 items in the POP3 box" "$h" 'seeds() == [1,2,3]' "MailBox0.dat"
box "IMAP items header-only in the IMAP cache" "$h" \
  'seeds() == [11,12] and all(i["X-UIDL"].startswith("IMAP1:") and i["X-Download"] == "0" for i in items)' \
  "MailCache-$id_i-*.dat"
if ls "$h"/MailCache-"$id_x"-*.dat >/dev/null 2>&1; then
  box "the left-out account was not checked" "$h" 'items == []' "MailCache-$id_x-*.dat"
else
  ok "the left-out account was not checked"
fi
has "the IMAP check refreshed the folder catalog" "INBOX	shown" "$(tool "$h" folders cyclei)"

seed cyclep 1 4
seed cyclei 1 13
out=$(tool "$h" check 2>"$work/stderr")
code=$?
expect "a second cyclic check finds the new message of each" "0 cyclep: new 1|cyclei: new 1" \
  "$code $(printf '%s\n' "$out" | lines)"
run "a check of the IMAP account alone by name" 0 "cyclei: new 0" "$h" check cyclei
run "the left-out IMAP account checked by name" 0 "cyclex: new 1" "$h" check cyclex

# --- marks executed on both accounts in one cyclic execution -----------------------------
tool "$h" mark cyclep 0 delete && tool "$h" mark cyclei 0 receive &&
  tool "$h" mark cyclei 1 delete || fail "mark"
out=$(tool "$h" exec 2>"$work/stderr")
code=$?
expect "the cyclic execution serves both accounts" \
  "0 cyclep: received 0, deleted 1|cyclei: received 1, deleted 1" \
  "$code $(printf '%s\n' "$out" | lines)"
expect "the POP3 server lost its marked message" "2 3 4" "$(ids cyclep)"
expect "the IMAP server lost exactly its marked message" "11 13" "$(ids cyclei)"
box "the received IMAP message is whole, the deleted one gone" "$h" \
  'seeds() == [11,13] and items[0]["X-Download"] == "1" and "X-Mark" not in items[0]' \
  "MailCache-$id_i-*.dat"

# --- a failing IMAP account in the middle of the run --------------------------------------
f=$(home failing imap cyclei "$id_i" -- pop cyclep == "SocIgnoreError=1")
printf 'wrong\n' | tool "$f" set-password cyclei pop >/dev/null || fail "set-password cyclei"
password "$f" cyclep cyclep-pass
out=$(tool "$f" check 2>"$work/stderr")
code=$?
expect "errors ignored: the run goes on past the IMAP account" \
  "1 cyclei: error: IMAP command rejected. Check credentials, folder, and service access settings.|cyclep: new 3" \
  "$code $(printf '%s\n' "$out" | lines)"
n=$(home notls imap cyclei "$id_i" "PopSSLVerify=0" -- pop cyclep)
password "$n" cyclei cyclei-pass
password "$n" cyclep cyclep-pass
out=$(tool "$n" check 2>"$work/stderr")
code=$?
expect "an IMAP account without verification ends the run with the refusal" \
  "1 cyclei: error: IMAP requires TLS (SSL type: Auto) and certificate verification." \
  "$code $(printf '%s\n' "$out" | lines)"

[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "all passed"
