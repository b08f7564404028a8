# Sourced by the script tests against the real mail servers (tests/servers), after
# "set -uo pipefail", with the name of the port variable the script needs:
#   source "$(dirname "${BASH_SOURCE[0]}")/lib/mail_servers.bash" VELMO_TEST_POP3_PORT
# Outside scripts/test the script is skipped; when the servers did not start, it fails.
# Then: a work folder removed at exit, result lines, and velmo-tool on a program folder.
tool_exe=$VELMO_BIN/velmo-tool.exe
if [ -z "${!1:-}" ]; then
  if [ -n "${VELMO_TEST_STACK_ERROR:-}" ]; then
    echo "FAIL test servers did not start: $VELMO_TEST_STACK_ERROR"
    exit 1
  fi
  echo "skipped: the test servers run only under scripts/test"
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL $1"; failures=$((failures + 1)); }
ok() { echo "ok   $1"; }
has() {  # name needle haystack
  case "$3" in *"$2"*) ok "$1" ;; *) fail "$1: [$2] not in [$3]" ;; esac
}
winpath() { printf 'Z:%s' "$1" | tr '/' '\\'; }

tool() {  # dir args...
  local dir=$1
  shift
  "$VELMO_WINE_RUN" "$tool_exe" --home "$(winpath "$dir")" "$@"
}
password() { printf '%s\n' "$3" | tool "$1" set-password "$2" pop >/dev/null || fail "set-password $2"; }
run() {  # name expected-exit expected-output dir args...
  local name=$1 code=$2 want=$3 dir=$4
  shift 4
  local out
  out=$(tool "$dir" "$@" 2>"$work/stderr")
  local got=$?
  if [ "$got" != "$code" ]; then
    fail "$name: exit $got, expected $code; out [$out]; err [$(head -c 600 "$work/stderr")]"
    return
  fi
  has "$name" "$want" "$out"
}

# Users of one script alone, with empty mailboxes: other tests use the stack's own users.
add_user() {
  local d=$VELMO_TEST_SERVERS_DIR
  grep -q "^$1:" "$d/users" || echo "$1:{PLAIN}$1-pass::::::" >>"$d/users"
  rm -rf "$d/mail/$1"
  mkdir -p "$d/mail/$1/Maildir/cur" "$d/mail/$1/Maildir/new" "$d/mail/$1/Maildir/tmp"
  chown -R nobody:nogroup "$d/mail/$1"
}
