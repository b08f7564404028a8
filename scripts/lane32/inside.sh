#!/usr/bin/env bash
# The lane's run inside its i386 root (started by scripts/test32 through enter.sh):
#   inside.sh SERVERS_DIR TEST_REGEX [ctest arguments...]
# A display, a 32-bit Wine session with the same environment as the 64-bit runs and the
# run's CA trusted in the lane's prefix, then CTest over the 32-bit build.
set -euo pipefail
source "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/../env.sh"
export VELMO_WINE_LOADER=/usr/lib/wine/wine
# The tests' Python helpers leave no byte code in the source tree.
export PYTHONDONTWRITEBYTECODE=1
servers=$1 regex=$2
shift 2

# The root shares the host's network, and with it the abstract X sockets: Xvfb picks a
# display that no one uses, and its socket file shows in the host's /tmp/.X11-unix too.
display_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 100); do [ -s "$display_file" ] && break; sleep 0.1; done
[ -s "$display_file" ] || { echo "lane32: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(cat "$display_file")"
rm -f "$display_file"
trap stop_session EXIT
start_wine

if [ -f "$servers/env.sh" ]; then
  # shellcheck source=/dev/null
  source "$servers/env.sh"
  if ! timeout 120 "$repo/scripts/wine-run" "$build32/velmo-tool.exe" trust-ca "Z:$VELMO_TEST_CA" \
    >"$servers.trust.log" 2>&1; then
    export VELMO_TEST_STACK_ERROR="the run's CA could not be trusted in $VELMO_WINEPREFIX"
  fi
fi

cd "$build32"
ctest --output-on-failure -j "$(nproc)" -R "$regex" "$@"
