#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian package as an operator gets it: scripts/package builds it from a
# clean copy of the tree; lintian reports no error and no warning;
# hardening-check passes on the packaged program; installed_package.sh
# installs it, checks the program, man page, record directory, German
# catalogue and Icinga 2 definition it installed, and purges it again, in a
# copy-on-write view of this machine (overlay_root.sh). This machine's
# package database, its /var/log/dpkg.log and the package's paths are the
# same afterwards as before.
# usage: debian_package.sh SOURCE_DIR VERSION
# Exit status 77 (skipped) when a facility is missing.
set -euo pipefail
top=$1 version=$2
here=$(dirname "$(realpath "$0")")
skip() { echo "SKIP: $*"; exit 77; }
((EUID == 0)) || skip "needs root to install build dependencies and, in a private mount namespace, the package"
for tool in dpkg-buildpackage:dpkg-dev dh:debhelper lintian:lintian hardening-check:devscripts; do
  command -v "${tool%:*}" >/dev/null ||
    skip "${tool%:*} is missing (package ${tool#*:}; scripts/ensure-deps --test installs it)"
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
step() { echo "== $*"; }

step "scripts/package"
deb=$("$top/scripts/package" "$scratch/out")
echo "$deb"
[[ $deb == */volprobe_*.deb && -f $deb ]] || { echo "FAIL: no volprobe_*.deb"; exit 1; }
package_version=$(dpkg-deb -f "$deb" Version)
[[ $package_version == "$version" || $package_version == "$version"-* ]] ||
  { echo "FAIL: package version $package_version, program version $version (debian/changelog)"; exit 1; }

step "lintian"
status=0
lintian --fail-on error,warning --display-level ">=warning" "$deb" > "$scratch/lintian.txt" 2>&1 || status=$?
grep -v '^running with root privileges' "$scratch/lintian.txt" || true
if ((status)) || grep -Eq '^[EW]: ' "$scratch/lintian.txt"; then echo "FAIL: lintian (status $status)"; exit 1; fi
echo "no error or warning tags"

step "hardening-check"
dpkg-deb -x "$deb" "$scratch/tree"
# Debian 12's C start files carry no control-flow (IBT) property, so no
# program linked here has it and dpkg-buildflags has no such feature.
hardening-check --nocfprotection "$scratch/tree/usr/bin/volprobe"

# What of this machine the package could change: its state in the package
# database, the lines of the package log naming it, and which of its paths
# exist.
host_state() {
  dpkg-query -W -f='database: ${db:Status-Abbrev} ${Version}\n' volprobe 2>/dev/null ||
    echo "database: volprobe not known"
  echo "dpkg.log lines naming volprobe: $(grep -c ' volprobe:' /var/log/dpkg.log 2>/dev/null || true)"
  local path
  while IFS= read -r path; do
    path=${path#.}
    [[ -n $path && $path != */ ]] || continue
    if [[ -e $path || -L $path ]]; then echo "exists: $path"; fi
  done < <(dpkg-deb --fsys-tarfile "$deb" | tar -t)
  for path in /run/volprobe-users /var/lib/volprobe /var/lib/volprobe-users; do
    if [[ -e $path ]]; then echo "exists: $path"; fi
  done
}
# Older copies of this test in other work trees install on this machine
# itself, under this lock: holding it keeps their log lines out of the
# comparison.
lock_dir=/run/lock
[[ -d $lock_dir ]] || lock_dir=/tmp
exec 9>"$lock_dir/volprobe-package-test.lock"
flock -w 900 9 || { echo "FAIL: another install test held the lock for 15 minutes"; exit 1; }
host_state > "$scratch/host-before"

cp "$here/installed_package.sh" "$here/icinga2_validate.sh" "$scratch/"
status=0
"$here/overlay_root.sh" --bind "$scratch" "$scratch/installed_package.sh" "$deb" "$version" || status=$?
((status == 0)) || exit "$status"

step "this machine unchanged"
host_state > "$scratch/host-after"
cat "$scratch/host-after"
if ! diff -u "$scratch/host-before" "$scratch/host-after"; then
  echo "FAIL: the install and purge changed this machine"
  exit 1
fi
echo "package database, dpkg.log and the package's paths as before"
