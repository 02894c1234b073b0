#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The message template must be what the sources give today, and every PO file
# must translate all of it: no message missing, untranslated, fuzzy or left
# over. On failure it says what to regenerate.
# usage: po_drift.sh SOURCE_DIR
set -euo pipefail
src=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fix="run: cmake --build --preset test --target update-po, then translate the new
and fuzzy entries of po/*.po (see README, Translations) and commit po/"
status=0

cmake -DSOURCE_DIR="$src" -DOUTPUT="$scratch/now.pot" -P "$src/po/pot.cmake"
without_date() { grep -v '^"POT-Creation-Date:' "$1"; }
if ! diff -u <(without_date "$src/po/mervik-plugins.pot") <(without_date "$scratch/now.pot") \
    > "$scratch/pot.diff"; then
  echo "FAIL: po/mervik-plugins.pot differs from the texts marked in the sources:"
  cat "$scratch/pot.diff"
  status=1
fi

for po in "$src"/po/*.po; do
  name=po/$(basename "$po")
  # Merged with the current template: messages the PO file lacks come out
  # untranslated, changed ones fuzzy, ones the sources dropped obsolete.
  msgmerge --quiet --no-fuzzy-matching "$po" "$scratch/now.pot" -o "$scratch/merged.po"
  stats=$(msgfmt --check --statistics -o /dev/null "$scratch/merged.po" 2>&1)
  if ! grep -Eq '^[0-9]+ translated messages?\.$' <<<"$stats"; then
    echo "FAIL: $name against the sources: $stats"
    status=1
  fi
  if grep -q '^#~' "$scratch/merged.po"; then
    echo "FAIL: $name has messages the sources no longer have:"
    grep -A1 '^#~ msgid' "$scratch/merged.po" | grep '^#~ msgid'
    status=1
  fi
  if ! cmp -s <(grep -v '^"POT-Creation-Date:' "$po") \
              <(msgmerge --quiet "$po" "$src/po/mervik-plugins.pot" -o - | grep -v '^"POT-Creation-Date:'); then
    echo "FAIL: $name is not merged with po/mervik-plugins.pot"
    status=1
  fi
  echo "$name: $stats"
done
if ((status)); then echo "$fix"; fi
exit $status
