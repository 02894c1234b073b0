#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a command as root in a copy-on-write view of this machine, so that a
# package can be installed and purged without touching the machine's
# package database, logs or /usr. In a private mount namespace, the root
# filesystem and every further filesystem mounted on or below /usr, /etc,
# /var, /opt, /srv, /home and /root (where packages and their maintainer
# scripts write) are overlays whose changes go to a tmpfs of the namespace;
# /proc is new, /run, /tmp and /dev/shm are empty tmpfs, /dev and /sys are
# the machine's. The command runs chrooted there. When it ends, the
# namespace, its mounts and every change go with it.
# usage: overlay_root.sh [--bind DIR]... COMMAND [ARG]...
#   --bind DIR  the directory DIR itself (writable) at its own path
# Exit status: the command's; 77 (skipped) when the view cannot be made.
set -euo pipefail
skip() { echo "SKIP: $*"; exit 77; }

if [[ ${1-} != --in-namespace ]]; then
  ((EUID == 0)) || skip "needs root for a private mount namespace and overlay mounts"
  . "$(dirname "$0")/mount_reasons.sh"
  unshare --mount --propagation private true 2>/dev/null || skip "$(namespace_reason)"
  exec unshare --mount --propagation private -- "$0" --in-namespace "$@"
fi
shift
# Every mount below is made in the namespace unshare made (a new one,
# unlike the caller's), never in the machine's own.
[[ $(readlink /proc/self/ns/mnt) != "$(readlink "/proc/$PPID/ns/mnt")" ]] ||
  { echo "FAIL: --in-namespace outside a mount namespace of its own"; exit 1; }
binds=()
while [[ ${1-} == --bind ]]; do binds+=("$(realpath "$2")"); shift 2; done
(($#)) || { echo "usage: overlay_root.sh [--bind DIR]... COMMAND [ARG]..." >&2; exit 2; }

# The mount point is a directory of the machine's /tmp; the tmpfs on it
# exists in this namespace only (unmounted lazily in case a process of the
# command lives on), and the directory goes when the command ends.
base=$(mktemp -d)
trap 'umount -R -l "$base" 2>/dev/null; rmdir "$base" 2>/dev/null || true' EXIT
mount -t tmpfs -o mode=700 volprobe-overlay "$base"
root=$base/root
mkdir "$root"
layers=0
# overlay DIR: DIR of the machine, copy-on-write, at the same path in root.
overlay() {
  local dir=$1
  [[ $dir != *[,:]* ]] || { echo "FAIL: cannot overlay $dir (a comma or colon in its path)"; exit 1; }
  layers=$((layers + 1))
  mkdir "$base/upper$layers" "$base/work$layers"
  mkdir -p "$root$dir"
  mount -t overlay overlay \
    -o "lowerdir=$dir,upperdir=$base/upper$layers,workdir=$base/work$layers" "$root$dir" ||
    skip "cannot mount an overlay of $dir"
}
overlay /
# Mount points in the fifth field of mountinfo, octal escapes decoded;
# sorted, a mount point comes before those below it.
while IFS= read -r dir; do
  [[ $dir == / ]] && continue
  for top in /usr /etc /var /opt /srv /home /root; do
    if [[ $dir == "$top" || $dir == "$top"/* ]]; then overlay "$dir"; break; fi
  done
done < <(awk '{ print $5 }' /proc/self/mountinfo | while IFS= read -r d; do printf '%b\n' "$d"; done |
         sort -u)

mount -t proc proc "$root/proc"
mount --rbind /dev "$root/dev"
mount --rbind /sys "$root/sys"
mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
mount -t tmpfs -o mode=755 tmpfs "$root/run"
mkdir -m 1777 "$root/run/lock"
mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
for dir in "${binds[@]}"; do
  mkdir -p "$root$dir"
  mount --bind "$dir" "$root$dir"
done
status=0
chroot "$root" "$@" || status=$?
exit "$status"
