#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# icinga2 daemon -C accepts a configuration that includes the command
# definition and a service setting every one of its custom variables.
# usage: icinga2_validate.sh COMMAND_DEFINITION
# Exit status 77 (skipped) when icinga2 is not installed.
set -euo pipefail
definition=$(realpath "$1")
icinga2=$(command -v icinga2 || true)
[[ -n $icinga2 ]] || { echo "SKIP: icinga2 is not installed (package icinga2-bin; scripts/ensure-deps --test installs it)"; exit 77; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir"/{lib,log,cache,run,spool}
# Every variable the definition uses, given a value of its kind.
vars=$(grep -o '\$volprobe_[a-z_]*\$' "$definition" | tr -d '$' | sort -u | while read -r v; do
  if grep -q "set_if = \"\\\$$v\\\$\"" "$definition"; then echo "  vars.$v = true"
  elif grep -A2 "\"\\\$$v\\\$\"" "$definition" | grep -q repeat_key; then echo "  vars.$v = [ \"a\", \"b\" ]"
  else echo "  vars.$v = \"1\""; fi
done)
cat > "$dir/icinga2.conf" <<CONF
include "$definition"
object Host "host" {
  check_command = "volprobe"
}
object Service "every-variable" {
  host_name = "host"
  check_command = "volprobe"
$vars
}
CONF
echo "$(grep -c 'vars\.' <<<"$vars") variables set"
"$icinga2" daemon -C -c "$dir/icinga2.conf" -DRunAsUser=root -DRunAsGroup=root \
  -DDataDir="$dir/lib" -DLogDir="$dir/log" -DCacheDir="$dir/cache" -DInitRunDir="$dir/run" \
  -DSpoolDir="$dir/spool"
