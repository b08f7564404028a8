#!/usr/bin/env bash
# Makes the lane's i386 Debian root, only the steps that are missing:
#   make-root.sh ROOT
# Every step runs in a private mount namespace, so that a stopped set-up leaves no mount.
set -euo pipefail
root=$1
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
mirror=${VELMO_LANE32_MIRROR:-http://deb.debian.org/debian}
suite=${VELMO_LANE32_SUITE:-bookworm}
# wine32 only ever inside the root: on the host it would rewrite the locale archive.
packages=(wine wine32 fonts-ipafont fonts-wine locales xvfb xauth python3 cmake)
mkdir -p "$root"

if [ ! -f "$root.debootstrap-done" ]; then
  if ! command -v debootstrap >/dev/null; then
    echo "lane32: installing debootstrap"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap >/dev/null
  fi
  # A half-made root from a stopped set-up is made again from the start.
  rm -rf "$root" && mkdir -p "$root"
  echo "lane32: debootstrap $suite i386 into $root"
  unshare --mount --propagation private \
    debootstrap --foreign --arch=i386 --variant=minbase "$suite" "$root" "$mirror" \
    >"$root.debootstrap.log" 2>&1 || { tail -n 20 "$root.debootstrap.log" >&2; exit 1; }
  if ! chroot "$root" /bin/true 2>/dev/null; then
    echo "lane32: this kernel does not run i386 programs (no IA32 emulation); the lane needs one that does" >&2
    exit 1
  fi
  unshare --mount --propagation private chroot "$root" /debootstrap/debootstrap --second-stage \
    >>"$root.debootstrap.log" 2>&1 || { tail -n 20 "$root.debootstrap.log" >&2; exit 1; }
  touch "$root.debootstrap-done"
fi

if [ ! -f "$root.packages-done" ]; then
  echo "lane32: installing ${packages[*]} in the root"
  # Services in the root never start from the package scripts.
  printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
  chmod 755 "$root/usr/sbin/policy-rc.d"
  bash "$here/enter.sh" "$root" /bin/sh -c "
    set -e
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends ${packages[*]}
    apt-get clean
  " >"$root.packages.log" 2>&1 || { tail -n 20 "$root.packages.log" >&2; exit 1; }
  touch "$root.packages-done"
fi

# What a machine has and debootstrap does not write.
if ! grep -q '^127\.0\.0\.1[[:space:]].*localhost' "$root/etc/hosts" 2>/dev/null; then
  printf '127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n' >"$root/etc/hosts"
fi
if ! bash "$here/enter.sh" "$root" locale -a 2>/dev/null | grep -qi '^ja_JP\.utf-\?8$'; then
  echo "lane32: making the ja_JP.UTF-8 locale in the root"
  bash "$here/enter.sh" "$root" localedef -i ja_JP -f UTF-8 ja_JP.UTF-8
fi
