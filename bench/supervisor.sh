#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The cost of the run's supervisor on a normal run: the same small program
# (tests/supervisor/supervised_probe) with and without start_supervised_run,
# built for release; then the cost of the record of blocked queries: runs
# with the record kept and with it turned off (its directory open to all),
# in a mount namespace of its own with a private /run, the system calls
# a volprobe run makes with and without it, on one filesystem and on many,
# and the time of one marked query. The settings compared take turns run by
# run, in an order that alternates, so that a machine growing busier or
# quieter weighs on each alike; the median of each is printed. Run as root.
# Usage: bench/supervisor.sh [RUNS]   (default 1000)
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."
runs=${1:-1000}
build=build/bench
# A normal run: set the timeout, arm it, print a status line, exit 0.
steps=(t 10 arm out "DISK OK - free space: / 5500 MiB (57.89% inode=92%);| /=4000MiB;9000;9500;0;10000
")

# Runs the commands of the arrays named in "$@" (each array: a label, then
# the command) RUNS times, taking turns in an order that alternates from
# round to round; a function before_NAME, when there is one, runs (untimed)
# before each run of array NAME. Prints each one's median wall time.
alternate() {
  local names=("$@") n=$# i j k t0 t1
  local -a times=()
  for ((i = 0; i < runs; i++)); do
    for ((j = 0; j < n; j++)); do
      k=$((i % 2 == 0 ? j : n - 1 - j))
      local -n cmd=${names[k]}
      if declare -F "before_${names[k]}" >/dev/null; then "before_${names[k]}"; fi
      t0=$EPOCHREALTIME
      "${cmd[@]:1}" >/dev/null || true
      t1=$EPOCHREALTIME
      times[k]+="$((${t1/./} - ${t0/./})) "
      unset -n cmd
    done
  done
  for ((k = 0; k < n; k++)); do
    local -n cmd=${names[k]}
    echo "  ${cmd[0]}: $(tr ' ' '\n' <<<"${times[k]}" | grep . | sort -n |
      awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}') us per run (median wall)"
    unset -n cmd
  done
}

perf_counts() {  # page faults and context switches of one run (counts, not times)
  command -v perf >/dev/null || return 0
  perf stat -r 20 -e page-faults,context-switches "$@" 2>&1 >/dev/null |
    grep -E "page-faults|context-switches"
}

# System calls of one run of the command, children included.
syscalls() {
  strace -f -c -o /tmp/volprobe-bench-strace.$$ "$@" >/dev/null 2>&1 || true
  awk '$NF == "total" {print $(NF-2)}' /tmp/volprobe-bench-strace.$$
  rm -f /tmp/volprobe-bench-strace.$$
}

# Inside a private mount namespace: the record part, the record kept and
# turned off by turns.
if [[ ${1:-} == --record-inside ]]; then
  runs=$2 probe=$3 volprobe=$4
  mount -t tmpfs -o mode=0755 volprobe-bench-run /run
  mkdir -m 0755 /run/volprobe-root
  # The record is kept in a directory no one else may write, and turned off
  # when others may write it.
  before_probe_on() { chmod 0755 /run/volprobe-root; }
  before_probe_off() { chmod 0777 /run/volprobe-root; }
  before_volprobe_on() { chmod 0755 /run/volprobe-root; }
  before_volprobe_off() { chmod 0777 /run/volprobe-root; }
  probe_on=("probe, record on" "$probe" "${steps[@]}")
  probe_off=("probe, record off" "$probe" "${steps[@]}")
  volprobe_on=("volprobe -w 10% -c 5% -p /, record on" "$volprobe" -w 10% -c 5% -p /)
  volprobe_off=("volprobe -w 10% -c 5% -p /, record off" "$volprobe" -w 10% -c 5% -p /)
  echo "the record, on and off:"
  alternate probe_on probe_off volprobe_on volprobe_off
  for mode in on off; do
    "before_probe_$mode"
    echo "  counts, probe with the record $mode:"
    perf_counts "$probe" "${steps[@]}" | sed 's/^/  /'
  done
  chmod 0755 /run/volprobe-root
  if command -v strace >/dev/null; then
    scratch=$(mktemp -d /tmp/volprobe-bench-XXXXXX)
    mount -t tmpfs volprobe-bench "$scratch"
    for i in $(seq 1 200); do
      mkdir "$scratch/m$i"
      mount -t tmpfs -o size=1m "fs$i" "$scratch/m$i"
    done
    for mode in on off; do
      "before_volprobe_$mode"
      echo "  system calls, record $mode, volprobe -p $scratch/m1:" \
        "$(syscalls "$volprobe" -w 10% -c 5% -p "$scratch/m1")"
      echo "  system calls, record $mode, volprobe -r '^$scratch/' (200 filesystems):" \
        "$(syscalls "$volprobe" -w 10% -c 5% -r "^$scratch/")"
    done
    umount -l "$scratch"
    rmdir "$scratch"
  fi
  exit 0
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVOLPROBE_SANITIZE=OFF \
  -DBUILD_TESTING=ON >/dev/null
cmake --build "$build" --target supervised_probe volprobe >/dev/null
probe="$build/tests/supervisor/supervised_probe"
volprobe="$build/volprobe"

mkdir -p bench/out
{
  echo "runs: $runs, load average: $(cut -d' ' -f1-3 /proc/loadavg)"
  unsupervised=("unsupervised" "$probe" unsupervised "${steps[@]}")
  supervised=("supervised" "$probe" "${steps[@]}")
  echo "the supervisor:"
  alternate unsupervised supervised
  for mode in unsupervised supervised; do
    args=("${steps[@]}")
    [[ $mode == unsupervised ]] && args=(unsupervised "${steps[@]}")
    echo "  counts, $mode:"
    perf_counts "$probe" "${args[@]}" | sed 's/^/  /'
  done
  if [[ $(id -u) -eq 0 ]]; then
    unshare -m --propagation private "$0" --record-inside "$runs" "$probe" "$volprobe"
  else
    echo "the record part needs root (a private /run); left out"
  fi
  # One marked query, begin and end: a million of them in one run, less the
  # run itself.
  q0=$(date +%s%N)
  "$probe" queries 0 >/dev/null
  q1=$(date +%s%N)
  "$probe" queries 1000000 >/dev/null
  q2=$(date +%s%N)
  echo "one marked query: $(((q2 - q1 - (q1 - q0)) / 1000000)) ns"
} | tee bench/out/supervisor.txt
