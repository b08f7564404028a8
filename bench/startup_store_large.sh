#!/usr/bin/env bash
# Start-up and exit with a per-message store of many items (default 100,000), which
# bench_startup_exit alone cannot prepare in reasonable time under Wine: every new message
# file makes Wine scan its folder for a name that differs only in case, so making N files
# costs N² entry reads. Wine skips that scan in folders of a FUSE file system that hold a
# ".ciopfs" file, so the program folder is put on a bindfs mount of a scratch folder and
# every folder there gets that marker while the benchmark prepares. Reading existing files
# never scans, so the marker changes how fast the store is prepared, not what is measured.
#
#   bench/startup_store_large.sh [ITEMS] [ROUNDS]     (defaults: 100000 items, 3 rounds)
#
# One run of bench_startup_exit --store maildir (the same figures as its per-message rows).
# Needs root for the mount, bindfs (Debian package) and the 64-bit build (VELMO_BIN, default
# build/x86_64). The scratch folder stays for the next run (VELMO_BENCH_STORE, default
# /tmp/velmo-bench-store, about 2.5 GB for 100,000 items).
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$repo/scripts/env.sh"
bin=${VELMO_BIN:-$build64}
items=${1:-100000}
rounds=${2:-3}
backing=${VELMO_BENCH_STORE:-/tmp/velmo-bench-store}
command -v bindfs >/dev/null || { echo "bindfs is not installed (apt-get install bindfs)"; exit 1; }
[ -f "$bin/bench_startup_exit.exe" ] || { echo "no $bin/bench_startup_exit.exe: build first"; exit 1; }

mount_point=$(mktemp -d /tmp/velmo-bench-mount.XXXXXX)
mkdir -p "$backing"
marker_loop=
cleanup() {
  [ -n "$marker_loop" ] && kill "$marker_loop" 2>/dev/null || true
  fusermount -u "$mount_point" 2>/dev/null || umount "$mount_point" 2>/dev/null || true
  rmdir "$mount_point" 2>/dev/null || true
  stop_session
}
trap cleanup EXIT
bindfs "$backing" "$mount_point"
(
  while true; do
    find "$mount_point" -type d ! -exec test -e '{}/.ciopfs' \; -exec touch '{}/.ciopfs' \; \
      2>/dev/null || true
    sleep 0.5
  done
) &
marker_loop=$!
start_display
start_wine
"$repo/scripts/wine-run" "$bin/bench_startup_exit.exe" --store maildir --items "$items" \
  --rounds "$rounds" --dir "Z:${mount_point//\//\\}"
