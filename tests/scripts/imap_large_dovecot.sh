#!/usr/bin/env bash
# A message above 64 MiB through the real Dovecot over IMAPS: the check lists it header-only,
# the receive mark streams it into its own file below "LargeMail", and the streaming reader
# gives back its attachment byte for byte.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/mail_servers.bash" VELMO_TEST_IMAPS_PORT
cache_id=fedcba9876543210fedcba9876543210
add_user imapl

# The message: a text part and a 51 MB binary attachment (about 70 MB as base64).
python3 - "$work" <<'EOF'
import base64, hashlib, os, sys
work = sys.argv[1]
blob = bytes((i * 7 + (i >> 13)) & 0xFF for i in range(51 * 1000 * 1000))
open(os.path.join(work, 'blob.sha'), 'w').write(hashlib.sha256(blob).hexdigest())
b64 = base64.encodebytes(blob).replace(b'\n', b'\r\n')
head = (b'From: big@velmo.test\r\nTo: imapl@velmo.test\r\nSubject: large\r\n'
        b'Message-ID: <large-1@velmo.test>\r\nMIME-Version: 1.0\r\n'
        b'Content-Type: multipart/mixed; boundary="b1"\r\n\r\n'
        b'--b1\r\nContent-Type: text/plain; charset=US-ASCII\r\n\r\nbig one\r\n'
        b'--b1\r\nContent-Type: application/octet-stream; name="blob.bin"\r\n'
        b'Content-Transfer-Encoding: base64\r\n'
        b'Content-Disposition: attachment; filename="blob.bin"\r\n\r\n')
open(os.path.join(work, 'large.eml'), 'wb').write(head + b64 + b'--b1--\r\n')
EOF
size=$(stat -c %s "$work/large.eml")
[ "$size" -gt 67108864 ] && ok "the message is above 64 MiB ($size bytes)" || fail "message too small: $size"
python3 - "$VELMO_TEST_IMAP_PORT" "$work/large.eml" <<'EOF' || fail "appending the large message"
import imaplib, sys
m = imaplib.IMAP4('127.0.0.1', int(sys.argv[1]))
m.login('imapl', 'imapl-pass')
typ, _ = m.append('INBOX', None, None, open(sys.argv[2], 'rb').read())
assert typ == 'OK'
m.logout()
EOF

h=$work/home
mkdir -p "$h"
{
  printf '[GENERAL]\nMailBoxCnt=1\nImapPartialKB=32\n[MAILBOX-0]\nName="imapl"\nReceiveProtocol=1\n'
  printf 'Server="localhost"\nPort=%s\nUser="imapl"\nPopSSL=1\nPopSSLType=0\nPopSSLVerify=1\n' \
    "$VELMO_TEST_IMAPS_PORT"
  printf 'ImapDays=0\nReceiveCacheId="%s"\n' "$cache_id"
} >"$h/settings.txt"
{ printf '\xff\xfe'; iconv -f UTF-8 -t UTF-16LE "$h/settings.txt"; } >"$h/Velmo.ini"
password "$h" imapl imapl-pass
run "the check lists the large message header-only" 0 "imapl: new 1" "$h" imap-check imapl
[ ! -d "$h/LargeMail" ] && ok "nothing was fetched by the check" || fail "LargeMail exists after the check"
tool "$h" mark imapl 0 receive || fail "mark"
run "the receive mark fetches it into its file" 0 "imapl: received 1, deleted 0" "$h" imap-exec imapl
files=("$h"/LargeMail/IMAP1-*.eml)
if [ ${#files[@]} -eq 1 ] && [ -f "${files[0]}" ]; then ok "one file below LargeMail"; else fail "files: ${files[*]}"; fi
if cmp -s "${files[0]}" "$work/large.eml"; then ok "the file holds the message byte for byte"; else fail "the file differs"; fi
ls "$h"/LargeMail/*.tmp >/dev/null 2>&1 && fail "a temporary file was left" || ok "no temporary file left"
out=$(tool "$h" show "$(winpath "${files[0]}")" --large)
has "the streaming reader gives the attachment back byte for byte" "$(cat "$work/blob.sha")" "$out"

[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "all passed"
