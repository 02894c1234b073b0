#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The man page passes mandoc's lint at every level (style included): no
# unterminated quoted argument, no unknown macro, nothing mandoc would render
# other than groff does.
# usage: man_lint.sh MAN_PAGE
set -euo pipefail
command -v mandoc >/dev/null || { echo "SKIP: mandoc is missing (package mandoc)"; exit 77; }
if ! report=$(mandoc -Tlint -W style "$1" 2>&1); then
  echo "FAIL: mandoc -Tlint $1:"
  echo "$report"
  exit 1
fi
echo "ok   $1: mandoc -Tlint clean"
