#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the volprobe package, checks what it installed and purges it
# again: the program runs from PATH, man finds its page, the shared record
# directory and the history directories are made, it speaks German in a German locale, Icinga 2 accepts
# each command definition it installed; dpkg -P removes every file.
# debian_package.sh runs this inside overlay_root.sh, never on the machine
# itself; icinga2_validate.sh lies beside it.
# usage: installed_package.sh DEB VERSION
set -euo pipefail
deb=$1 version=$2
here=$(dirname "$(realpath "$0")")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
step() { echo "== $*"; }
fail() { echo "FAIL: $*"; exit 1; }
installed() { dpkg-query -W -f='${Status}' volprobe 2>/dev/null | grep -q 'install ok installed'; }

if installed; then
  step "dpkg -P: the volprobe package already installed (in this view only)"
  dpkg -P volprobe
fi

step "dpkg -i"
dpkg -i "$deb"
grep -q ' install volprobe:' /var/log/dpkg.log || fail "dpkg -i logged no install of volprobe"
dpkg-query -L volprobe | sort > "$work/files"

step "volprobe -V from PATH"
[[ $(command -v volprobe) == /usr/bin/volprobe ]] || fail "volprobe not on PATH"
line=$(cd / && env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin volprobe -V)
echo "$line"
[[ $line == "volprobe v$version "* ]] || fail "volprobe -V"

step "man -w volprobe"
man -w volprobe | tee "$work/man"
grep -qx '/usr/share/man/man1/volprobe.1.gz' "$work/man" || fail "man -w finds no installed page"

step "tmpfiles.d: the shared record directory of accounts without a session"
grep -qx '/usr/lib/tmpfiles.d/volprobe.conf' "$work/files" || fail "no /usr/lib/tmpfiles.d/volprobe.conf"
if command -v systemd-tmpfiles >/dev/null; then
  made=$(stat -c '%a %U %G' /run/volprobe-users)
  echo "/run/volprobe-users: $made"
  [[ $made == "1777 root root" ]] || fail "/run/volprobe-users not made 1777 root"
else
  echo "(systemd-tmpfiles not installed: the directory is made at the next boot)"
fi

step "postinst: the history directories of root and of the service accounts"
for made in "/var/lib/volprobe 700" "/var/lib/volprobe-users 1777"; do
  set -- $made
  state=$(stat -c '%a %U %G' "$1")
  echo "$1: $state"
  [[ $state == "$2 root root" ]] || fail "$1 not made $2 root"
done

step "German help from the installed catalogue"
localedef -i de_DE -f UTF-8 "$work/de_DE.UTF-8"
help=$(env -i PATH=/usr/bin:/bin LOCPATH="$work" LANG=de_DE.UTF-8 volprobe -h)
grep -xF -- "    Ausführliche Hilfe ausgeben" <<<"$help"
grep -xF -- "    in /usr/share/doc/volprobe/README.md" <<<"$help"

step "icinga2 daemon -C on each installed command definition"
mapfile -t definitions < <(grep -E '^/usr/share/icinga2/.*\.conf$' "$work/files")
((${#definitions[@]})) || fail "no Icinga 2 command definition installed"
if command -v icinga2 >/dev/null; then
  for definition in "${definitions[@]}"; do
    echo "$definition"
    "$here/icinga2_validate.sh" "$definition" | tail -1
    grep -q '"/usr/bin/volprobe"' "$definition" || fail "$definition does not run /usr/bin/volprobe"
  done
else
  echo "(icinga2 not installed: not checked)"
fi

step "dpkg -P"
dpkg -P volprobe
left=0
while read -r f; do
  if [[ -e $f && ! -d $f ]]; then echo "FAIL: left after purge: $f"; left=1; fi
done < "$work/files"
if dpkg-query -W -f='${Status}' volprobe 2>/dev/null | grep -q installed; then
  echo "FAIL: still known to dpkg"; left=1
fi
for made in /var/lib/volprobe /var/lib/volprobe-users; do
  if [[ -e $made ]]; then echo "FAIL: left after purge: $made"; left=1; fi
done
((left == 0)) && echo "all $(wc -l < "$work/files") paths of the package gone"
exit $left
