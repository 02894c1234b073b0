#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The man page renders without a warning from groff or man and names the
# program's version.
# usage: man_renders.sh MAN_PAGE VERSION
set -euo pipefail
if ! grep -q "^\.TH VOLPROBE 1 .* \"volprobe $2\"" "$1"; then
  echo "FAIL: the .TH line of $1 does not name volprobe $2: $(grep '^\.TH' "$1")"
  exit 1
fi
command -v man >/dev/null || { echo "SKIP: man is missing (package man-db)"; exit 77; }
warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$1" 2>&1 >/dev/null)
if [[ -n $warnings ]]; then
  echo "FAIL: $1:"
  echo "$warnings"
  exit 1
fi
lines=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -E UTF-8 -l "$1" 2>/dev/null | wc -l)
echo "ok   $1: $lines lines, no warnings"
