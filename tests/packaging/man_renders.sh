#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The man page renders without a warning from groff or man, names the
# program's version, breaks no word (an option name least of all) at a line
# end, and says what the options do where users have been misled.
# usage: man_renders.sh MAN_PAGE VERSION
set -euo pipefail
if ! grep -q "^\.TH VOLPROBE 1 .* \"volprobe $2\"" "$1"; then
  echo "FAIL: the .TH line of $1 does not name volprobe $2: $(grep '^\.TH' "$1")"
  exit 1
fi
command -v man >/dev/null || { echo "SKIP: man is missing (package man-db)"; exit 77; }
render() { LC_ALL=C.UTF-8 MANWIDTH=$1 man -E UTF-8 -l "$2" 2>/dev/null; }
warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$1" 2>&1 >/dev/null)
if [[ -n $warnings ]]; then
  echo "FAIL: $1:"
  echo "$warnings"
  exit 1
fi
status=0
# groff marks a word it breaks with a hyphen (U+2010) at the line end.
for width in 60 80; do
  broken=$(render "$width" "$1" | grep -n $'\xe2\x80\x90$' || true)
  if [[ -n $broken ]]; then
    printf 'FAIL: %s at %s columns breaks words at line ends:\n%s\n' "$1" "$width" "$broken"
    status=1
  fi
done
# What the page must say, in its rendered words (white space joined).
text=$(render 80 "$1" | tr -s ' \n' '  ')
while IFS= read -r wanted; do
  if [[ $text != *"$wanted"* ]]; then
    echo "FAIL: $1 does not say: $wanted"
    status=1
  fi
done <<'WANTED'
-M, --mountpoint Label each filesystem by its device instead of its mount point
-x PATH, --exclude_device=PATH Ignore the filesystem with this device or mount point, also when -p, -r or -R selects it
Checks /tmp and /var at 10% and 5%, and / at 100000 and 50000 MiB.
kB, MB, GB and TB are 1024-based here, but a monitoring host reads them in the performance data as 1000-based; prefer KiB, MiB, GiB or TiB
Choose KiB, MiB, GiB or TiB instead, which volprobe and the monitoring host read alike.
A group sums its members as they are listed, so a filesystem that holds two of its paths is counted twice
OUTPUT Unless -H is given, a run prints one status line on standard output
WANTED
((status)) && exit 1
lines=$(render 80 "$1" | wc -l)
echo "ok   $1: $lines lines, no warnings, no word broken, the statements present"
