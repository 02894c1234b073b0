#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The release preset builds the program with the package's hardening:
# hardening-check passes on it (control-flow protection aside, see
# debian_package.sh).
# usage: release_hardened.sh SOURCE_DIR
set -euo pipefail
top=$1
command -v hardening-check >/dev/null ||
  { echo "SKIP: hardening-check is missing (package devscripts)"; exit 77; }
build=$(mktemp -d)
trap 'rm -rf "$build"' EXIT
cmake -S "$top" -B "$build" --preset release >/dev/null
cmake --build "$build" --target volprobe >/dev/null
hardening-check --nocfprotection "$build/volprobe"
