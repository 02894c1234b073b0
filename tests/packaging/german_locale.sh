#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The built program in a real de_DE.UTF-8 locale, made here with localedef
# (LOCPATH), speaks German with the built catalogue: help, errors and the -H
# table, whose columns line up on the width of the German headers. The
# catalogue is put where the program looks for it by a bind mount, and the
# table's filesystem is a tmpfs, both in a private mount namespace, so the
# host's catalogue directory and mounts are untouched.
# usage: german_locale.sh VOLPROBE BUILT_LOCALEDIR PROGRAM_LOCALEDIR OPEN_TREE
# OPEN_TREE is the open_to_accounts command, which lets nobody reach the
# program wherever root cloned the tree.
# Exit status 77 (skipped) when a facility is missing.
set -euo pipefail
if [[ ${1:-} != --inside ]]; then
  binary=$1 built=$2 target=$3 open_tree=$4
  command -v localedef >/dev/null || { echo "SKIP: localedef is missing (package locales)"; exit 77; }
  [[ -f /usr/share/i18n/locales/de_DE ]] || { echo "SKIP: no locale source de_DE (package locales)"; exit 77; }
  [[ -d $target ]] || { echo "SKIP: the catalogue directory $target does not exist to mount over"; exit 77; }
  ((EUID == 0)) || { echo "SKIP: needs root for a private mount namespace"; exit 77; }
  . "$(dirname "$0")/mount_reasons.sh"
  unshare --mount --propagation private true 2>/dev/null ||
    { echo "SKIP: $(namespace_reason)"; exit 77; }
  exec unshare --mount --propagation private "$0" --inside "$binary" "$built" "$target" "$open_tree"
fi
binary=$2 built=$3 target=$4
"$5"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
localedef -i de_DE -f UTF-8 "$scratch/de_DE.UTF-8" 2>"$scratch/localedef.err" ||
  { cat "$scratch/localedef.err"; echo "FAIL: localedef"; exit 1; }
mount --bind "$built" "$target"
# A filesystem of known figures: tmpfs counts whole pages, so 3 MiB written
# to 8 MiB leave 62.5% free. A tmpfs over /mnt first, to make its directory.
mount -t tmpfs -o size=1m volprobe-test /mnt
mkdir /mnt/daten
mount -t tmpfs -o size=8m,nr_inodes=1000 tmpfs /mnt/daten
head -c 3145728 /dev/zero >/mnt/daten/data
chmod 755 "$scratch"

failures=0
german() { env -i PATH="$PATH" LOCPATH="$scratch" LANG=de_DE.UTF-8 "$binary" "$@"; }
# As an account of its own without a login session, as a monitoring host
# runs its checks.
german_nobody() {
  setpriv --reuid=65534 --regid=65534 --clear-groups \
    env -i PATH="$PATH" LOCPATH="$scratch" LANG=de_DE.UTF-8 HOME=/nonexistent "$binary" "$@"
}
expect() {  # expect NAME WANTED_STATUS WANTED_TEXT ACTUAL_STATUS ACTUAL_OUTPUT
  if [[ $4 != "$2" ]] || ! grep -qxF -- "$3" <<<"$5"; then
    printf 'FAIL: %s: want status %s and the line\n%s\ngot status %s and\n%s\n' "$1" "$2" "$3" "$4" "$5"
    failures=$((failures + 1))
  else
    echo "ok   $1: $3"
  fi
}

set +e
help=$(german -h); help_status=$?
error=$(german -p /); error_status=$?
unknown=$(german --no-such-option 2>/dev/null); unknown_status=$?
late=$(german -w 10% / -c 5%); late_status=$?
threshold=$(german -w 1O% -p /); threshold_status=$?
table=$(german_nobody -H -w 70% -c 5% -p /mnt/daten); table_status=$?
predicted=$(german_nobody -H --predict -w 10% -c 5% -p /mnt/daten 2>&1); predicted_status=$?
verbose=$(german_nobody -v -w 10% -c 5% -p /mnt/daten); verbose_status=$?
set -e
for line in "Aufruf:" "Optionen:" "    Ausführliche Hilfe ausgeben" \
            " -w, --warning=PERCENT%" \
            "    Mit Status WARNING enden, wenn weniger als PERCENT des" \
            "    Speicherplatzes frei ist" \
            "    Mit Status WARNING enden, wenn weniger als PERCENT der Inodes frei sind" \
            "    Gerät oder Einhängepunkt übergehen, auch mit -p angegebene (wiederholbar)" \
            "    Datenträger nach ihrem Gerät statt nach ihrem Einhängepunkt benennen" \
            "    Hinweis: kB/MB/GB/TB sind hier Vielfache von 1024 (1 kB = 1024 Bytes," \
            "    aber als Vielfache von 1000. Besser KiB/MiB/GiB/TiB wählen, die beide" \
            "[-C] [-E] [-e] [-f] [-g group ] [-H] [-k] [-l] [-M] [-m] [-R path ] [-r path ]" \
            "    Sekunden bis zur Zeitüberschreitung des Plugins (Vorgabe: 10)" \
            "Beispiele:" \
            " volprobe -w 10% -c 5% -p /tmp -p /var -C -w 100000 -c 50000 -p /" \
            "    Prüft /tmp und /var mit 10% und 5% und / mit 100000 und 50000 MiB"; do
  expect "help" 0 "$line" "$help_status" "$help"
done
# A translated line fits 80 columns (the example command lines stay as
# they are in every language).
too_wide=$(LC_ALL=C.UTF-8 bash -c 'while IFS= read -r line; do
  [[ $line == " volprobe "* ]] || ((${#line} <= 80)) || printf "%s\n" "$line"
done' <<<"$help")
expect "help lines fit 80 columns" 0 "" "$help_status" "${too_wide}"
expect "threshold error" 3 "DISK UNKNOWN: Vor -p muss ein Schwellenwert gesetzt werden" \
  "$error_status" "$error"
expect "unknown option" 3 "Unbekanntes Argument" "$unknown_status" "$unknown"
expect "option after a path" 3 "DISK UNKNOWN: Optionen müssen vor den Pfaden stehen: -c folgt auf /" \
  "$late_status" "$late"
expect "refused threshold" 3 \
  "DISK UNKNOWN: Ungültige Warnschwelle '1O%': erwartet wird eine Zahl, ein Prozentsatz (0–100%) oder eine Größe wie 10GiB" \
  "$threshold_status" "$threshold"
# The table, to the letter: each column as wide as its German header
# ("Verfügbar", "Größe", "Einhängepunkt": more bytes than columns).
want_table="Warnung: auf einem oder mehreren Dateisystemen ist weniger als 70,0% frei

Status     Frei   Verfügbar   Größe     Typ   Einhängepunkt
-----------------------------------------------------------
WARNING   62,5%       5,3MB   8,4MB   tmpfs   /mnt/daten   "
if [[ $table_status != 1 || $table != "$want_table" ]]; then
  printf 'FAIL: -H table: want status 1 and\n%s\ngot status %s and\n%s\n' "$want_table" \
    "$table_status" "$table"
  failures=$((failures + 1))
else
  echo "ok   -H table lines up in German"
fi
expect "-H table with --predict" 0 \
  "Status    Frei   Verfügbar   Größe   Voll in     Typ   Einhängepunkt" \
  "$predicted_status" "$predicted"
# With the catalogue in use -v says nothing of the messages' language.
expect "-v with the catalogue" 0 \
  "DISK OK - free space: /mnt/daten 5 MiB (62,50% inode=100%);| /mnt/daten=3MiB;7;7;0;8" \
  "$verbose_status" "$verbose"
if grep -q "English\|englisch" <<<"$verbose"; then
  echo "FAIL: -v with the catalogue notes untranslated messages:"; echo "$verbose"
  failures=$((failures + 1))
fi
# The same program in the C locale stays English.
c_help=$(env -i PATH="$PATH" LC_ALL=C "$binary" -h)
expect "C locale" 0 "    Print detailed help screen" 0 "$c_help"
exit $((failures > 0))
