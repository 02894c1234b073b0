#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The built program in a real de_DE.UTF-8 locale, made here with localedef
# (LOCPATH), speaks German with the built catalogue: help and an error. The
# catalogue is put where the program looks for it by a bind mount in a
# private mount namespace, so the host's catalogue directory is untouched.
# usage: german_locale.sh VOLPROBE BUILT_LOCALEDIR PROGRAM_LOCALEDIR
# Exit status 77 (skipped) when a facility is missing.
set -euo pipefail
if [[ ${1:-} != --inside ]]; then
  binary=$1 built=$2 target=$3
  command -v localedef >/dev/null || { echo "SKIP: localedef is missing (package locales)"; exit 77; }
  [[ -f /usr/share/i18n/locales/de_DE ]] || { echo "SKIP: no locale source de_DE (package locales)"; exit 77; }
  [[ -d $target ]] || { echo "SKIP: the catalogue directory $target does not exist to mount over"; exit 77; }
  ((EUID == 0)) || { echo "SKIP: needs root for a private mount namespace"; exit 77; }
  unshare --mount --propagation private true 2>/dev/null ||
    { echo "SKIP: no private mount namespace"; exit 77; }
  exec unshare --mount --propagation private "$0" --inside "$binary" "$built" "$target"
fi
binary=$2 built=$3 target=$4
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
localedef -i de_DE -f UTF-8 "$scratch/de_DE.UTF-8" 2>"$scratch/localedef.err" ||
  { cat "$scratch/localedef.err"; echo "FAIL: localedef"; exit 1; }
mount --bind "$built" "$target"

failures=0
german() { env -i PATH="$PATH" LOCPATH="$scratch" LANG=de_DE.UTF-8 "$binary" "$@"; }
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
# The same program in the C locale stays English.
c_help=$(env -i PATH="$PATH" LC_ALL=C "$binary" -h)
expect "C locale" 0 "    Print detailed help screen" 0 "$c_help"
exit $((failures > 0))
