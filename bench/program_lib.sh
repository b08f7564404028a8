# What the benchmarks that run VelmoP64.exe against the test servers share. Sourced after
# scripts/env.sh, with `repo` and `bin` set; bench_start leaves `servers` and `work` set,
# the servers' environment loaded and the run's CA trusted, and cleans up at exit
# (`program_pid` and `peer_pid`, when set, are killed then).
program_pid="" peer_pid=""

bench_need_exes() {
  local exe
  for exe in velmo-tool.exe velmo-drive.exe VelmoP64.exe; do
    [ -f "$bin/$exe" ] || { echo "no $bin/$exe: build first"; exit 1; }
  done
}

bench_cleanup() {
  [ -z "$program_pid" ] || kill -9 "$program_pid" 2>/dev/null || true
  [ -z "$peer_pid" ] || kill "$peer_pid" 2>/dev/null || true
  bash "$repo/tests/servers/stack.sh" stop "$servers" >/dev/null 2>&1 || true
  rm -rf "$work"
  stop_session
}

bench_start() {
  # The servers' folder lies outside the mode-700 work folder: Postfix runs as its own user.
  servers=$(mktemp -d /tmp/velmo-bench-servers.XXXXXX)
  rmdir "$servers"
  work=$(mktemp -d /tmp/velmo-bench.XXXXXX)
  trap bench_cleanup EXIT
  start_display
  start_wine
  bash "$repo/tests/servers/stack.sh" start "$servers" >"$work/stack.log" 2>&1 ||
    { cat "$work/stack.log"; exit 1; }
  source "$servers/env.sh"
  "$repo/scripts/wine-run" "$bin/velmo-tool.exe" trust-ca "Z:$VELMO_TEST_CA" >/dev/null
}

winpath() { printf 'Z:%s' "$1" | tr '/' '\\'; }
now_ms() { echo $(($(date +%s%N) / 1000000)); }
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}'; }
