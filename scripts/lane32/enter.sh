#!/usr/bin/env bash
# Runs a command in the lane's root:  enter.sh ROOT COMMAND [ARG...]
# The command gets private mount and PID namespaces: its mounts (/proc, /dev, the
# repository at its own path) vanish with it, and when it ends or this script is
# stopped, every process it started is ended by the kernel.
set -euo pipefail
root=$(cd "$1" && pwd)
shift
binds=${VELMO_LANE32_BINDS:-}
exec unshare --mount --pid --fork --kill-child --propagation private /bin/bash -c '
  set -e
  root=$1 binds=$2
  shift 2
  mount -t proc proc "$root/proc"
  mount --rbind /dev "$root/dev"
  mount --make-rslave "$root/dev"
  mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
  # Host folders the run needs, at the same path inside.
  for dir in $binds; do
    mkdir -p "$root$dir"
    mount --bind "$dir" "$root$dir"
  done
  exec chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root TERM=dumb "$@"
' lane32 "$root" "$binds" "$@"
