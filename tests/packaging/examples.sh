#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Every section of the sample configuration parses: volprobe run with
# --extra-opts=SECTION@FILE ends with a check result (OK, WARNING or
# CRITICAL) and nothing on standard error. A section that selects no path is
# run on / so that the result does not depend on the host's other mounts.
# A section with a group must count each filesystem once: its trace (-vvv)
# adds no mount point twice.
# usage: examples.sh VOLPROBE INI_FILE
set -uo pipefail
binary=$1 ini=$2
# Without a root mount point no table lists /, where the runs look.
. "$(dirname "$0")/mount_reasons.sh"
why_not=$(root_mount_reason)
[[ -z $why_not ]] || { echo "SKIP: $why_not"; exit 77; }
mapfile -t sections < <(sed -n 's/^\[\(.*\)\]$/\1/p' "$ini")
if ((${#sections[@]} < 5)); then
  echo "FAIL: only ${#sections[@]} sections in $ini"
  exit 1
fi
failures=0
for section in "${sections[@]}"; do
  body=$(sed -n "/^\[$section\]\$/,/^\[/p" "$ini")
  extra=()
  grep -Eq '^(path|partition|ereg|eregi|all)' <<<"$body" || extra=(-p /)
  out=$(LC_ALL=C "$binary" "--extra-opts=$section@$ini" "${extra[@]}" 2>"${TMPDIR:-/tmp}/examples.$$.err")
  status=$?
  err=$(cat "${TMPDIR:-/tmp}/examples.$$.err"); rm -f "${TMPDIR:-/tmp}/examples.$$.err"
  twice=$(LC_ALL=C "$binary" "--extra-opts=$section@$ini" "${extra[@]}" -vvv 2>/dev/null |
          sed -n 's/^Group .*: adding .*, (\(.*\)) used_units=.*/\1/p' | sort | uniq -d)
  if [[ -n $twice ]]; then
    printf 'FAIL: [%s] counts the filesystem of %s twice in its group\n' "$section" "$twice"
    failures=$((failures + 1))
  elif ((status > 2)) || [[ -n $err ]] || ! [[ $out =~ ^DISK\ (OK|WARNING|CRITICAL)\ -\  ]]; then
    printf 'FAIL: [%s] exit %s\nstdout: %s\nstderr: %s\n' "$section" "$status" "$out" "$err"
    failures=$((failures + 1))
  else
    echo "ok   [$section] ${extra[*]}: $out"
  fi
done
exit $((failures > 0))
