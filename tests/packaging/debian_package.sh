#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian package as an operator gets it: scripts/package builds it from a
# clean copy of the tree; lintian reports no error and no warning;
# hardening-check passes on the packaged program; dpkg -i installs it, and
# then the program runs from PATH, man finds its page, the shared record
# directory is made, it speaks German in a German locale, Icinga 2 accepts
# the installed command definition; dpkg -P removes every file again.
# usage: debian_package.sh SOURCE_DIR VERSION
# Exit status 77 (skipped) when a facility is missing.
set -euo pipefail
top=$1 version=$2
here=$(dirname "$(realpath "$0")")
skip() { echo "SKIP: $*"; exit 77; }
((EUID == 0)) || skip "needs root to install build dependencies and the package"
for tool in dpkg-buildpackage dh lintian hardening-check; do
  command -v "$tool" >/dev/null || skip "$tool is missing (scripts/ensure-deps --test installs it)"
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

# One install and purge at a time on this machine, whichever work tree runs it.
lock_dir=/run/lock
[[ -d $lock_dir ]] || lock_dir=/tmp
exec 9>"$lock_dir/volprobe-package-test.lock"
flock -w 900 9 || { echo "FAIL: another install test held the lock for 15 minutes"; exit 1; }
# A package this test installed carries this mark until the test has purged
# it: a run killed in between (no trap runs on SIGKILL) leaves the mark, and
# the next run purges what it left before anything else.
mark=/var/tmp/volprobe-package-test.installed
# The package leaves /run/volprobe-users (tmpfiles.d) until the next boot;
# the test takes it away with the package, when no record is left in it.
purge() {
  dpkg -P volprobe >/dev/null 2>&1 && rm -f "$mark" &&
    { rmdir /run/volprobe-users 2>/dev/null || true; }
}
if [[ -e $mark ]]; then
  echo "== dpkg -P: what an earlier run of this test installed and left"
  purge || { echo "FAIL: cannot purge the package an earlier run left"; exit 1; }
fi
if dpkg-query -W -f='${Status}' volprobe 2>/dev/null | grep -q 'install ok installed'; then
  skip "a volprobe package is installed on this machine; not replacing it to test install and purge"
fi

step "dpkg -i"
# From here on every way out purges what this test installed, a failed
# install included; a signal ends the script through the EXIT trap.
touch "$mark"
trap 'purge || true; rm -rf "$scratch"' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
dpkg -i "$deb"
dpkg-query -L volprobe | sort > "$scratch/files"

step "volprobe -V from PATH"
[[ $(command -v volprobe) == /usr/bin/volprobe ]] || { echo "FAIL: volprobe not on PATH"; exit 1; }
line=$(cd / && env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin volprobe -V)
echo "$line"
[[ $line == "volprobe v$version "* ]] || { echo "FAIL: volprobe -V"; exit 1; }

step "man -w volprobe"
man -w volprobe | tee "$scratch/man"
grep -qx '/usr/share/man/man1/volprobe.1.gz' "$scratch/man"

step "tmpfiles.d: the shared record directory of accounts without a session"
grep -qx '/usr/lib/tmpfiles.d/volprobe.conf' "$scratch/files" ||
  { echo "FAIL: no /usr/lib/tmpfiles.d/volprobe.conf"; exit 1; }
if command -v systemd-tmpfiles >/dev/null; then
  made=$(stat -c '%a %U %G' /run/volprobe-users)
  echo "/run/volprobe-users: $made"
  [[ $made == "1777 root root" ]] || { echo "FAIL: /run/volprobe-users not made 1777 root"; exit 1; }
else
  echo "(systemd-tmpfiles not installed: the directory is made at the next boot)"
fi

step "German help from the installed catalogue"
localedef -i de_DE -f UTF-8 "$scratch/de_DE.UTF-8"
help=$(env -i PATH=/usr/bin:/bin LOCPATH="$scratch" LANG=de_DE.UTF-8 volprobe -h)
grep -xF -- "    Ausführliche Hilfe ausgeben" <<<"$help"
grep -xF -- "    in /usr/share/doc/volprobe/README.md" <<<"$help"

step "icinga2 daemon -C on the installed definition"
if command -v icinga2 >/dev/null; then
  "$here/icinga2_validate.sh" /usr/share/icinga2/include/plugins-contrib.d/volprobe.conf | tail -1
  grep -q '"/usr/bin/volprobe"' /usr/share/icinga2/include/plugins-contrib.d/volprobe.conf
else
  echo "(icinga2 not installed: not checked)"
fi

step "dpkg -P"
dpkg -P volprobe
rm -f "$mark"
rmdir /run/volprobe-users 2>/dev/null || true
trap 'rm -rf "$scratch"' EXIT
left=0
while read -r f; do
  if [[ -e $f && ! -d $f ]]; then echo "FAIL: left after purge: $f"; left=1; fi
done < "$scratch/files"
if dpkg-query -W -f='${Status}' volprobe 2>/dev/null | grep -q installed; then
  echo "FAIL: still known to dpkg"; left=1
fi
((left == 0)) && echo "all $(wc -l < "$scratch/files") paths of the package gone"
exit $left
