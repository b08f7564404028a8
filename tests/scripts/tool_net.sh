#!/usr/bin/env bash
# Black-box checks of velmo-tool probe against the real test servers (tests/servers).
set -uo pipefail
tool() { "$VELMO_WINE_RUN" "$VELMO_BIN/velmo-tool.exe" "$@"; }
if [ -z "${VELMO_TEST_POP3S_PORT:-}" ]; then
  if [ -n "${VELMO_TEST_STACK_ERROR:-}" ]; then
    echo "FAIL test servers did not start: $VELMO_TEST_STACK_ERROR"
    exit 1
  fi
  echo "skipped: the test servers run only under scripts/test"
  exit 0
fi
failures=0
out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT

probe() {  # name expected-exit args...
  local name=$1 expected=$2
  shift 2
  tool probe "$@" >"$out" 2>"$err"
  local code=$?
  if [ "$code" != "$expected" ]; then
    echo "FAIL $name: exit $code, expected $expected"
    sed 's/^/  out: /' "$out"
    sed 's/^/  err: /' "$err"
    failures=$((failures + 1))
    return 1
  fi
  echo "ok   $name"
}
contains() {  # name file text
  if ! grep -qF -- "$3" "$2"; then
    echo "FAIL $1: no [$3] in"
    sed 's/^/  /' "$2"
    failures=$((failures + 1))
  fi
}

h=localhost
probe "POP3S direct TLS" 0 $h "$VELMO_TEST_POP3S_PORT" --tls 0 &&
  { contains "status texts" "$out" "接続中..."; contains "TLS done" "$out" "SSL接続完了 (TLS1.";
    contains "greeting" "$out" "+OK Dovecot"; contains "protocol" "$out" "protocol: TLS1."; }
probe "IMAPS TLS 1.2 only" 0 $h "$VELMO_TEST_IMAPS_PORT" --tls 6 &&
  contains "protocol 1.2" "$out" "protocol: TLS1.2"
probe "POP3 STLS" 0 $h "$VELMO_TEST_POP3_PORT" --starttls pop3 &&
  { contains "plain greeting" "$out" "+OK Dovecot"; contains "TLS done" "$out" "SSL接続完了 (TLS1."; }
probe "SMTP STARTTLS" 0 $h "$VELMO_TEST_SUBMISSION_PORT" --starttls smtp &&
  { contains "greeting" "$out" "220 "; contains "protocol" "$out" "protocol: TLS1."; }
probe "IMAP STARTTLS" 0 $h "$VELMO_TEST_IMAP_PORT" --starttls imap &&
  contains "greeting" "$out" "* OK"
probe "plain connection" 0 $h "$VELMO_TEST_POP3_PORT" && contains "no TLS" "$out" "protocol: none"

probe "expired refused" 1 $h "$VELMO_TEST_EXPIRED_PORT" --tls 0 &&
  contains "expired code" "$err" "サーバ証明書の検証に失敗しました (0x800B0101)"
probe "wrong name refused" 1 $h "$VELMO_TEST_WRONGNAME_PORT" --tls 0 &&
  contains "name code" "$err" "サーバ証明書の検証に失敗しました (0x800B010F)"
probe "untrusted refused" 1 $h "$VELMO_TEST_UNTRUSTED_PORT" --tls 0 &&
  contains "untrusted message" "$err" "サーバ証明書の検証に失敗しました (0x800B01"
for port in EXPIRED WRONGNAME UNTRUSTED; do
  var=VELMO_TEST_${port}_PORT
  probe "$port accepted without verify" 0 $h "${!var}" --tls 0 --no-verify &&
    contains "$port greeting" "$out" "+OK velmo test listener"
done

# A port nobody listens on: the port of a socket that was just closed.
closed=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
probe "refused connection" 1 127.0.0.1 "$closed" && contains "connect message" "$err" "サーバ接続に失敗しました"
# A greeting that never ends: the probe gives up at the line limit, long before its time-out.
endless_port=$(mktemp)
python3 - "$endless_port" <<'PY' &
import socket, sys
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(1)
with open(sys.argv[1], "w") as f:
    f.write(str(s.getsockname()[1]))
s.settimeout(60)
c, _ = s.accept()
c.settimeout(60)
try:
    c.sendall(b"+OK " + b"x" * (1024 * 1024 + 64))
    c.recv(1)
except OSError:
    pass
PY
endless_pid=$!
for _ in $(seq 1 50); do [ -s "$endless_port" ] && break; sleep 0.1; done
started=$(date +%s)
probe "endless line refused" 1 127.0.0.1 "$(cat "$endless_port")" --timeout 50 &&
  contains "line limit message" "$err" "送受信時にエラーが発生しました"
if [ $(($(date +%s) - started)) -ge 40 ]; then
  echo "FAIL endless line: the probe waited for its time-out"
  failures=$((failures + 1))
fi
kill "$endless_pid" 2>/dev/null
wait "$endless_pid" 2>/dev/null
rm -f "$endless_port"

probe "bad TLS code" 2 $h 1 --tls 9
probe "STARTTLS with direct TLS" 2 $h 1 --tls 0 --starttls pop3

[ "$failures" -eq 0 ]
