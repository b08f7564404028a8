#!/usr/bin/env bash
# velmo-tool queue / send against the real Postfix of the test servers (tests/servers):
# a message with a Japanese subject, an ISO-2022-JP body and two attachments with Japanese
# names goes out over STARTTLS with SMTP AUTH (CRAM-MD5, LOGIN and PLAIN in turn), is
# delivered into Dovecot, downloaded by our own POP3 check and compared; Python's email
# package reads the same message as an independent decoder. Also: several marked messages
# over one connection, and a wrong password.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/mail_servers.bash" VELMO_TEST_SUBMISSION_PORT
check() {  # name: runs python on stdin with the remaining arguments
  local name=$1
  shift
  if python3 - "$@"; then ok "$name"; else fail "$name"; fi
}

for u in smtpa smtpb; do add_user $u; done

# A program folder with one account USER that sends through the submission port with
# STARTTLS and AUTH and receives over POP3; extra lines go into its section.
home() {  # name user [account lines...]
  local dir=$work/$1 user=$2
  shift 2
  mkdir -p "$dir"
  {
    echo "[GENERAL]"
    echo "MailBoxCnt=1"
    echo "[MAILBOX-0]"
    echo "Name=\"$user\""
    echo "Server=\"localhost\""
    echo "Port=$VELMO_TEST_POP3_PORT"
    echo "User=\"$user\""
    echo "MailAddress=\"$user@velmo.test\""
    echo "UserName=\"送信 太郎, 検査\""
    echo "SmtpServer=\"localhost\""
    echo "SmtpPort=$VELMO_TEST_SUBMISSION_PORT"
    echo "SmtpSSL=1"
    echo "SmtpSSLType=4"
    echo "SmtpSSLVerify=1"
    echo "SmtpAuth=1"
    printf '%s\n' "$@"
  } | sed '/^$/d' >"$dir/settings.txt"
  { printf '\xff\xfe'; iconv -f UTF-8 -t UTF-16LE "$dir/settings.txt"; } >"$dir/Velmo.ini"
  echo "$dir"
}
# Adds a line to the GENERAL section of a program folder.
general() {  # dir line
  sed -i "s/^\[GENERAL\]\$/[GENERAL]\n$2/" "$1/settings.txt"
  { printf '\xff\xfe'; iconv -f UTF-8 -t UTF-16LE "$1/settings.txt"; } >"$1/Velmo.ini"
}

subject='会議の件：資料を送ります (第2版)'
body=$'山田様\n\nお世話になっております。\n.先頭のドット行\n添付の資料をご確認ください。\n'
mkdir -p "$work/files"
head -c 70000 /dev/urandom >"$work/files/資料 最終版.pdf"
printf 'テキスト\r\n\x00\xff binary' >"$work/files/写真.png"
attach1=$(winpath "$work/files/資料 最終版.pdf")
attach2=$(winpath "$work/files/写真.png")

# --- one message per authentication method (attachment names in both forms) ---------------
methods=([1]=CRAM-MD5 [2]=LOGIN [3]=PLAIN)
for type in 1 2 3; do
  h=$(home "send$type" smtpa "SmtpAuthType=$type")
  [ "$type" != 2 ] || general "$h" EncodeType=1
  password "$h" smtpa smtpa-pass
  printf '%s' "$body" | tool "$h" queue --account smtpa --to "受信 花子 <smtpb@velmo.test>" \
    --bcc smtpb@localhost --subject "$subject [$type]" --attach "$attach1" --attach "$attach2" \
    --charset ISO-2022-JP --encoding 0 >/dev/null || fail "queue ($type)"
  run "sent with ${methods[$type]} over STARTTLS" 0 "smtpa: 0: sent" "$h" send
  has "Postfix saw ${methods[$type]}" "sasl_method=${methods[$type]}" \
    "$(grep -a 'sasl_method' "$VELMO_TEST_SERVERS_DIR/postfix.log" | tail -n 1)"
  check "the send box item is marked sent ($type)" "$h/SendBox.dat" <<'EOF'
import sys
head = open(sys.argv[1], 'rb').read().decode('utf-8-sig').split('\r\n\r\n', 1)[0]
assert 'X-Status: 5' in head and 'X-Mark' not in head, head
assert '\r\nFrom: 送信 太郎_ 検査 <smtpa@velmo.test>' in '\r\n' + head, head
EOF
done

# --- our own POP3 check downloads them ---------------------------------------------------------
r=$(home recv smtpb)
general "$r" ListDownload=1
password "$r" smtpb smtpb-pass
run "three messages, each delivered twice (To and Bcc)" 0 "smtpb: new 6" "$r" check
check "subject, body text and attachment bytes equal after our POP3 check" \
  "$r/MailBox0.dat" "$work/files" "$subject" "$body" "$VELMO_WINE_RUN" "$tool_exe" <<'EOF'
import base64, os, re, subprocess, sys
box, files, subject, body, wine_run, tool = sys.argv[1:7]
raw = open(box, 'rb').read().decode('utf-8-sig')
items = [b for b in raw.split('\r\n.\r\n') if b.strip()]
assert len(items) == 6, len(items)
expected = sorted(open(os.path.join(files, n), 'rb').read() for n in os.listdir(files))
want_text = body.replace('\n', '\r\n').rstrip('\r\n')
for block in items:
    head, _, stored = block.partition('\r\n\r\n')
    fields = dict(line.split(': ', 1) for line in head.split('\r\n') if ': ' in line)
    # Our decoder gave the display subject of the downloaded item.
    assert re.fullmatch(re.escape(subject) + r' \[[123]\]', fields['Subject']), fields['Subject']
    assert 'Bcc' not in fields
    # The stored body keeps the transmission form: undo the dot-stuffing.
    data = re.sub(rb'(?m)^\.\.', b'.', stored.encode('utf-8'))
    boundary = re.search(r'boundary="([^"]+)"', fields['Content-Type']).group(1).encode()
    parts = data.split(b'--' + boundary)[1:-1]
    text_head, _, text_body = parts[0].partition(b'\r\n\r\n')
    assert b'charset="ISO-2022-JP"' in text_head and b'7bit' in text_head, text_head
    decoded = subprocess.run([wine_run, tool, 'charset-decode', 'ISO-2022-JP'],
                             input=text_body, capture_output=True, check=True).stdout
    assert decoded.decode('utf-8').rstrip('\r\n') == want_text, (decoded, want_text)
    got = sorted(base64.b64decode(b''.join(p.partition(b'\r\n\r\n')[2].split()))
                 for p in parts[1:])
    assert got == expected, ([len(g) for g in got], [len(e) for e in expected])
EOF

# --- Python's email package reads the delivered files the same way ------------------------------
check "Python's email package gives the same subject, text and attachment names" \
  "$VELMO_TEST_SERVERS_DIR/mail/smtpb/Maildir" "$work/files" "$subject" "$body" <<'EOF'
import email, email.policy, glob, os, sys
maildir, files, subject, body = sys.argv[1:5]
paths = glob.glob(os.path.join(maildir, 'cur', '*')) + glob.glob(os.path.join(maildir, 'new', '*'))
assert len(paths) == 6, paths
expected = {n: open(os.path.join(files, n), 'rb').read() for n in os.listdir(files)}
for path in paths:
    m = email.message_from_bytes(open(path, 'rb').read(), policy=email.policy.default)
    # Spaces of the text travel inside the encoded words and every token boundary is a
    # fold; a reader that keeps the fold's blank (RFC 5322 unfolding) shows one more space
    # where an encoded word meets plain text. Compare with runs of blanks as one.
    shown = ' '.join(str(m['subject']).split())
    assert shown.startswith(' '.join(subject.split()) + ' ['), str(m['subject'])
    name = lambda field: ' '.join(m[field].addresses[0].display_name.split())
    assert name('from') == '送信 太郎_ 検査', str(m['from'])
    assert name('to') == '受信 花子', str(m['to'])
    assert m['bcc'] is None
    text = m.get_body(('plain',)).get_content()
    assert text.replace('\r\n', '\n').rstrip('\n') == body.rstrip('\n'), repr(text)
    names = {part.get_filename(): part.get_content() for part in m.iter_attachments()}
    assert names == expected, list(names)
EOF

# --- several marked messages over one connection; a wrong password ----------------------------
h=$(home many smtpa "SmtpAuthType=3")
password "$h" smtpa smtpa-pass
for n in 1 2 3; do
  printf 'message %s\n' "$n" | tool "$h" queue --account smtpa --to smtpb@velmo.test \
    --subject "batch $n" >/dev/null || fail "queue batch $n"
done
run "three sent" 0 "smtpa: 2: sent" "$h" send
has "one connection, one login, three messages" "auth=1 mail=3 rcpt=3 data=3" \
  "$(grep -a 'submission/smtpd.*disconnect from' "$VELMO_TEST_SERVERS_DIR/postfix.log" | tail -n 1)"

# POP before SMTP: a POP3 login of the account comes first (here without SMTP AUTH).
h=$(home popfirst smtpa "SmtpAuth=0" "PopBeforeSmtp=1")
general "$h" PopBeforeSmtpWait=250
password "$h" smtpa smtpa-pass
printf 'after POP\n' | tool "$h" queue --account smtpa --to smtpb@velmo.test --subject pbs >/dev/null
logins=$(grep -ac 'pop3-login: .*Login: user=<smtpa>' "$VELMO_TEST_SERVERS_DIR/dovecot.log")
run "sent after POP before SMTP" 0 "smtpa: 0: sent" "$h" send
if [ "$(grep -ac 'pop3-login: .*Login: user=<smtpa>' "$VELMO_TEST_SERVERS_DIR/dovecot.log")" -eq $((logins + 1)) ]
then ok "one POP3 login before sending"; else fail "one POP3 login before sending"; fi

h=$(home wrong smtpa "SmtpAuthType=3")
password "$h" smtpa wrong-pass
printf 'x\n' | tool "$h" queue --account smtpa --to smtpb@velmo.test --subject never >/dev/null
run "wrong password" 1 "smtpa: 0: error: SMTPサーバのログインに失敗しました  535" "$h" send
check "the failed message keeps the send error" "$h/SendBox.dat" <<'EOF'
import sys
head = open(sys.argv[1], 'rb').read().decode('utf-8-sig').split('\r\n\r\n', 1)[0]
assert 'X-Status: 7' in head and 'X-Mark' not in head, head
EOF

[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "all passed"
