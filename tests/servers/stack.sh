#!/usr/bin/env bash
# Real mail servers for the protocol tests, on 127.0.0.1 only and on free high ports:
# Dovecot (POP3 with STLS, POP3S, IMAP with STARTTLS, IMAPS, APOP, LMTP, SASL for Postfix),
# Postfix (submission with STARTTLS and AUTH PLAIN/LOGIN/CRAM-MD5, delivering into Dovecot
# through LMTP) and small TLS listeners with broken certificates. Everything lives in one
# folder of the run; the system's own Dovecot and Postfix configuration is never read or
# changed, and "stop" ends only the processes recorded in that folder.
#
#   stack.sh start DIR    creates DIR, starts everything, writes DIR/env.sh
#   stack.sh stop DIR     stops what "start" started and removes DIR
#
# DIR/env.sh exports what the tests read:
#   VELMO_TEST_SERVERS_DIR      the run folder (maildirs below mail/USER/Maildir)
#   VELMO_TEST_HOST             127.0.0.1
#   VELMO_TEST_CA               PEM file of the run's CA (trusted by the tests' Wine prefix)
#   VELMO_TEST_POP3_PORT        POP3, STLS offered, APOP enabled
#   VELMO_TEST_POP3S_PORT       POP3 over direct TLS
#   VELMO_TEST_IMAP_PORT        IMAP, STARTTLS offered
#   VELMO_TEST_IMAPS_PORT       IMAP over direct TLS
#   VELMO_TEST_SUBMISSION_PORT  SMTP submission, STARTTLS offered, AUTH required for relaying
#   VELMO_TEST_EXPIRED_PORT     direct TLS, expired certificate for localhost
#   VELMO_TEST_WRONGNAME_PORT   direct TLS, valid certificate for wrong.velmo.test
#   VELMO_TEST_UNTRUSTED_PORT   direct TLS, certificate for localhost from an unknown CA
#   VELMO_TEST_BURST_PORT       direct TLS 1.2 (good certificate) that sends its first two
#                               records in the same packet as the end of the handshake
#   VELMO_TEST_CLIENTCERT_PORT  direct TLS (good certificate) that asks for a client certificate
#   VELMO_TEST_COURIER_PORT     direct TLS (good certificate) that, after "QUIT", waits for the
#                               client's close_notify before it closes (as Courier does)
#   VELMO_TEST_COURIER_LOG      what that listener saw of each connection ("FIRST-LINE: notify")
#   VELMO_TEST_SCRIPTED_IMAP_PORT  direct TLS (good certificate): a scripted IMAP server whose
#                               LOGIN user chooses how IDLE goes (tls_listeners.py, mode imap)
#   VELMO_TEST_USERS            "alice bob carol"; password of each: NAME-pass
#   VELMO_TEST_DOMAIN           velmo.test (addresses NAME@velmo.test; localhost works too)
#   VELMO_TEST_SEED             command that seeds a mailbox: $VELMO_TEST_SEED USER COUNT
#   VELMO_TEST_OAUTH_TOKENS     file of "TOKEN USER" lines: the XOAUTH2 tokens Dovecot accepts
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
mail_user=nobody
mail_group=nogroup

die() { echo "stack: $*" >&2; exit 1; }

free_ports() {  # count
  python3 - "$1" <<'EOF'
import socket, sys
socks = []
for _ in range(int(sys.argv[1])):
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    socks.append(s)
print(" ".join(str(s.getsockname()[1]) for s in socks))
EOF
}

make_pki() {  # dir
  local d=$1
  mkdir -p "$d/db"
  : >"$d/db/index.txt"
  echo 1000 >"$d/db/serial"
  cat >"$d/ca.cnf" <<EOF
[ca]
default_ca = run_ca
[run_ca]
database = $d/db/index.txt
serial = $d/db/serial
new_certs_dir = $d/db
default_md = sha256
policy = any
unique_subject = no
copy_extensions = none
[any]
commonName = supplied
[req]
distinguished_name = dn
prompt = no
[dn]
CN = placeholder
[v3_ca]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[localhost]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost, IP:127.0.0.1
[wrongname]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:wrong.velmo.test
EOF
  # RSA: Wine's certificate chain engine does not check ECDSA signatures. The server
  # certificates share one key, which keeps key generation to three keys.
  openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$d/leaf.key" 2>/dev/null
  # Names unique to the run: a chain never meets the CA of another run with the same name.
  local ca run_id
  run_id=$(date +%Y%m%d%H%M%S)-$$
  for ca in ca untrusted-ca; do
    local cn="Velmo Plus Test CA $run_id"
    [ "$ca" = ca ] || cn="Velmo Plus Untrusted CA $run_id"
    openssl req -x509 -new -newkey rsa:2048 -nodes -keyout "$d/$ca.key" -out "$d/$ca.pem" \
      -days 30 -subj "/CN=$cn" -config "$d/ca.cnf" -extensions v3_ca 2>/dev/null
  done
  sign() {  # name ca section cn [startdate enddate]
    cp "$d/leaf.key" "$d/$1.key"
    openssl req -new -key "$d/$1.key" -out "$d/$1.csr" \
      -subj "/CN=$4" 2>/dev/null
    local dates=(-days 30)
    [ $# -lt 5 ] || dates=(-startdate "$5" -enddate "$6")
    openssl ca -batch -notext -config "$d/ca.cnf" -cert "$d/$2.pem" -keyfile "$d/$2.key" \
      -extensions "$3" "${dates[@]}" -in "$d/$1.csr" -out "$d/$1.pem" 2>/dev/null
  }
  sign server ca localhost localhost
  sign expired ca localhost localhost 20200101000000Z 20200201000000Z
  sign wrongname ca wrongname wrong.velmo.test
  sign untrusted untrusted-ca localhost localhost
  chmod 644 "$d"/*.key
}

write_dovecot() {  # dir
  local d=$1
  cat >"$d/dovecot.conf" <<EOF
instance_name = velmo-test-$$
base_dir = $d/dovecot-run
state_dir = $d/dovecot-state
log_path = $d/dovecot.log
listen = 127.0.0.1
protocols = pop3 imap lmtp
ssl = yes
ssl_cert = <$d/pki/server.pem
ssl_key = <$d/pki/server.key
ssl_min_protocol = TLSv1.2
disable_plaintext_auth = no
auth_mechanisms = plain login cram-md5 apop xoauth2
auth_username_format = %Ln
passdb {
  driver = passwd-file
  args = scheme=PLAIN $d/users
}
# XOAUTH2 tokens are checked by the run's token check (oauth_token_check.py).
passdb {
  driver = oauth2
  mechanisms = xoauth2
  args = $d/dovecot-oauth2.conf.ext
}
userdb {
  driver = static
  args = uid=$mail_user gid=$mail_group home=$d/mail/%n
}
mail_location = maildir:~/Maildir
first_valid_uid = 1
pop3_uidl_format = %08Xu%08Xv
protocol lmtp {
  postmaster_address = postmaster@velmo.test
}
service pop3-login {
  inet_listener pop3 {
    port = $POP3
  }
  inet_listener pop3s {
    port = $POP3S
    ssl = yes
  }
}
service imap-login {
  inet_listener imap {
    port = $IMAP
  }
  inet_listener imaps {
    port = $IMAPS
    ssl = yes
  }
}
service lmtp {
  inet_listener lmtp {
    address = 127.0.0.1
    port = $LMTP
  }
}
service auth {
  inet_listener {
    address = 127.0.0.1
    port = $AUTH
  }
}
EOF
}

write_postfix() {  # dir
  local d=$1 c=$1/postfix
  mkdir -p "$c" "$d/postfix-queue" "$d/postfix-data"
  chown postfix "$d/postfix-data"
  cat >"$c/main.cf" <<EOF
compatibility_level = 3.6
queue_directory = $d/postfix-queue
data_directory = $d/postfix-data
mail_owner = postfix
setgid_group = postdrop
maillog_file_prefixes = $d
maillog_file = $d/postfix.log
inet_interfaces = 127.0.0.1
inet_protocols = ipv4
myhostname = localhost
mydomain = velmo.test
myorigin = velmo.test
mydestination =
mynetworks = 127.0.0.1/32
alias_maps =
alias_database =
biff = no
smtputf8_enable = no
message_size_limit = 104857600
virtual_mailbox_domains = velmo.test localhost
virtual_transport = lmtp:inet:127.0.0.1:$LMTP
# Nothing ever leaves this machine.
default_transport = error:no outside delivery in tests
relay_transport = error:no outside delivery in tests
smtpd_tls_cert_file = $d/pki/server.pem
smtpd_tls_key_file = $d/pki/server.key
smtpd_tls_security_level = may
smtpd_tls_session_cache_database =
smtpd_sasl_type = dovecot
smtpd_sasl_path = inet:127.0.0.1:$AUTH
smtpd_sasl_auth_enable = yes
broken_sasl_auth_clients = no
smtpd_relay_restrictions = permit_sasl_authenticated, reject_unauth_destination
EOF
  cat >"$c/master.cf" <<EOF
127.0.0.1:$SUBMISSION inet n - n - - smtpd
  -o syslog_name=postfix/submission
pickup    unix  n - n 60 1 pickup
cleanup   unix  n - n - 0 cleanup
qmgr      unix  n - n 300 1 qmgr
tlsmgr    unix  - - n 1000? 1 tlsmgr
rewrite   unix  - - n - - trivial-rewrite
bounce    unix  - - n - 0 bounce
defer     unix  - - n - 0 bounce
trace     unix  - - n - 0 bounce
verify    unix  - - n - 1 verify
flush     unix  n - n 1000? 0 flush
proxymap  unix  - - n - - proxymap
proxywrite unix - - n - 1 proxymap
smtp      unix  - - n - - smtp
relay     unix  - - n - - smtp
showq     unix  n - n - - showq
error     unix  - - n - - error
retry     unix  - - n - - error
discard   unix  - - n - - discard
lmtp      unix  - - n - - lmtp
anvil     unix  - - n - 1 anvil
scache    unix  - - n - 1 scache
postlog   unix-dgram n - n - 1 postlogd
EOF
}

wait_ports() {  # seconds port...
  python3 - "$@" <<'EOF'
import socket, sys, time
end = time.time() + float(sys.argv[1])
for port in sys.argv[2:]:
    while True:
        try:
            socket.create_connection(("127.0.0.1", int(port)), 0.5).close()
            break
        except OSError:
            if time.time() > end:
                print("port %s did not open" % port, file=sys.stderr)
                sys.exit(1)
            time.sleep(0.02)
EOF
}

start() {
  local d=$1
  if [ -e "$d" ] && [ -n "$(ls -A "$d")" ]; then die "$d exists and is not empty"; fi
  command -v dovecot >/dev/null || die "dovecot is not installed (run scripts/setup)"
  command -v postfix >/dev/null || die "postfix is not installed (run scripts/setup)"
  mkdir -p "$d"
  d=$(cd "$d" && pwd)
  chmod 755 "$d"
  # Recorded first, so that "stop" can clean up after a start that failed half-way.
  : >"$d/started"

  read -r POP3 POP3S IMAP IMAPS SUBMISSION LMTP AUTH EXPIRED WRONGNAME UNTRUSTED BURST CLIENTCERT \
    OAUTH COURIER SCRIPTED <<<"$(free_ports 15)"
  make_pki "$d/pki"

  local u users="alice bob carol"
  # The script tests' own users exist from the start: Dovecot re-reads the passwd-file at most
  # once a second, so a user added while tests log in can stay unknown for a moment.
  local script_users="pop3a pop3b pop3c smtpa smtpb imapa imapb imapl cyclep cyclei cyclex goauth"
  : >"$d/users"
  for u in $users $script_users; do
    echo "$u:{PLAIN}$u-pass::::::" >>"$d/users"
    mkdir -p "$d/mail/$u/Maildir/cur" "$d/mail/$u/Maildir/new" "$d/mail/$u/Maildir/tmp"
  done
  chown -R "$mail_user:$mail_group" "$d/mail"
  chgrp dovecot "$d/users"
  chmod 640 "$d/users"

  write_dovecot "$d"
  printf '%s\n' "introspection_mode = post" "introspection_url = http://127.0.0.1:$OAUTH/token" \
    "force_introspection = yes" "username_attribute = username" "active_attribute = active" \
    "active_value = true" >"$d/dovecot-oauth2.conf.ext"
  : >"$d/oauth-tokens"
  chmod 644 "$d/oauth-tokens"
  python3 "$here/oauth_token_check.py" "$d/oauth.pid" "$OAUTH" "$d/oauth-tokens" \
    </dev/null >"$d/oauth.log" 2>&1 &
  echo oauth >>"$d/started"
  # Daemons get no descriptor of the caller, so a caller reading this script's output
  # through a pipe is not held open by them.
  dovecot -c "$d/dovecot.conf" </dev/null >>"$d/dovecot.log" 2>&1 || die "dovecot did not start (see $d/dovecot.log)"
  echo dovecot >>"$d/started"

  write_postfix "$d"
  postfix -c "$d/postfix" start </dev/null >"$d/postfix-start.log" 2>&1 \
    || { cat "$d/postfix-start.log" >&2; die "postfix did not start"; }
  echo postfix >>"$d/started"

  python3 "$here/tls_listeners.py" "$d/listeners.pid" \
    "$EXPIRED:$d/pki/expired.pem:$d/pki/expired.key:greet" \
    "$WRONGNAME:$d/pki/wrongname.pem:$d/pki/wrongname.key:greet" \
    "$UNTRUSTED:$d/pki/untrusted.pem:$d/pki/untrusted.key:greet" \
    "$BURST:$d/pki/server.pem:$d/pki/server.key:burst" \
    "$CLIENTCERT:$d/pki/server.pem:$d/pki/server.key:askcert" \
    "$COURIER:$d/pki/server.pem:$d/pki/server.key:courier" \
    "$SCRIPTED:$d/pki/server.pem:$d/pki/server.key:imap" \
    </dev/null >"$d/listeners.log" 2>&1 &
  echo listeners >>"$d/started"

  wait_ports 20 $POP3 $POP3S $IMAP $IMAPS $SUBMISSION $LMTP $AUTH $EXPIRED $WRONGNAME $UNTRUSTED \
    $BURST $CLIENTCERT $OAUTH $COURIER $SCRIPTED || die "the servers did not open their ports (logs in $d)"

  cat >"$d/env.sh" <<EOF
export VELMO_TEST_SERVERS_DIR=$d
export VELMO_TEST_HOST=127.0.0.1
export VELMO_TEST_CA=$d/pki/ca.pem
export VELMO_TEST_POP3_PORT=$POP3
export VELMO_TEST_POP3S_PORT=$POP3S
export VELMO_TEST_IMAP_PORT=$IMAP
export VELMO_TEST_IMAPS_PORT=$IMAPS
export VELMO_TEST_SUBMISSION_PORT=$SUBMISSION
export VELMO_TEST_EXPIRED_PORT=$EXPIRED
export VELMO_TEST_WRONGNAME_PORT=$WRONGNAME
export VELMO_TEST_UNTRUSTED_PORT=$UNTRUSTED
export VELMO_TEST_BURST_PORT=$BURST
export VELMO_TEST_CLIENTCERT_PORT=$CLIENTCERT
export VELMO_TEST_COURIER_PORT=$COURIER
export VELMO_TEST_COURIER_LOG=$d/courier.log
export VELMO_TEST_SCRIPTED_IMAP_PORT=$SCRIPTED
export VELMO_TEST_USERS="$users"
export VELMO_TEST_DOMAIN=velmo.test
export VELMO_TEST_SEED="python3 $here/seed.py $d"
export VELMO_TEST_OAUTH_TOKENS=$d/oauth-tokens
EOF
}

wait_gone() {  # pid seconds
  local i
  for i in $(seq 1 $(($2 * 20))); do
    kill -0 "$1" 2>/dev/null || return 0
    sleep 0.05
  done
  return 1
}

stop() {
  local d=$1
  [ -d "$d" ] || return 0
  d=$(cd "$d" && pwd)
  [ -f "$d/started" ] || die "$d was not made by this script"
  local pid
  if grep -qx oauth "$d/started" && [ -f "$d/oauth.pid" ]; then
    pid=$(cat "$d/oauth.pid")
    kill "$pid" 2>/dev/null || true
    wait_gone "$pid" 5 || kill -9 "$pid" 2>/dev/null || true
  fi
  if grep -qx listeners "$d/started" && [ -f "$d/listeners.pid" ]; then
    pid=$(cat "$d/listeners.pid")
    kill "$pid" 2>/dev/null || true
    wait_gone "$pid" 5 || kill -9 "$pid" 2>/dev/null || true
  fi
  if grep -qx postfix "$d/started"; then
    postfix -c "$d/postfix" stop >/dev/null 2>&1 || true
    pid=$(tr -d ' ' <"$d/postfix-queue/pid/master.pid" 2>/dev/null || true)
    if [ -n "$pid" ] && ! wait_gone "$pid" 10; then
      kill -9 "$pid" 2>/dev/null || true
    fi
  fi
  if grep -qx dovecot "$d/started"; then
    pid=$(cat "$d/dovecot-run/master.pid" 2>/dev/null || true)
    if [ -n "$pid" ]; then
      kill "$pid" 2>/dev/null || true
      wait_gone "$pid" 10 || kill -9 "$pid" 2>/dev/null || true
    fi
  fi
  [ -n "${VELMO_KEEP_SERVERS:-}" ] || rm -rf "$d"
}

case "${1:-}" in
  start) [ $# -eq 2 ] || die "usage: stack.sh start DIR"; start "$2" ;;
  stop) [ $# -eq 2 ] || die "usage: stack.sh stop DIR"; stop "$2" ;;
  *) die "usage: stack.sh start|stop DIR" ;;
esac
