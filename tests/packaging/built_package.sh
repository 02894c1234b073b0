#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package with scripts/package into OUTPUT_DIR (emptied
# first), for the tests that install it into a private root of their own.
# usage: built_package.sh SOURCE_DIR OUTPUT_DIR
# Exit status 77 (skipped) when the build dependencies cannot be had.
set -euo pipefail
top=$1 out=$2
skip() { echo "SKIP: $*"; exit 77; }
((EUID == 0)) || skip "needs root to install the build dependencies"
command -v dpkg-buildpackage >/dev/null ||
  skip "dpkg-buildpackage is missing (package dpkg-dev; scripts/ensure-deps --test installs it)"
rm -rf "$out"
"$top/scripts/package" "$out"
