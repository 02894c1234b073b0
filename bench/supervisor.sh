#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The cost of the run's supervisor on a normal run: the same small program
# (tests/supervisor/supervised_probe) with and without start_supervised_run,
# built for release; then the cost of the record of blocked queries: runs
# with the record kept and with it turned off (its directory open to all),
# each in a mount namespace of its own with a private /run, the system calls
# a volprobe run makes with and without it, on one filesystem and on many,
# and the time of one marked query. Run as root.
# Usage: bench/supervisor.sh [RUNS]   (default 1000)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-1000}
build=build/bench
# A normal run: set the timeout, arm it, print a status line, exit 0.
steps=(t 10 arm out "DISK OK - free space: / 5500 MiB (57.89% inode=92%);| /=4000MiB;9000;9500;0;10000
")

time_runs() {  # prints microseconds per run
  local start end
  start=$(date +%s%N)
  for ((i = 0; i < runs; i++)); do "$@" >/dev/null; done
  end=$(date +%s%N)
  echo $(((end - start) / runs / 1000))
}

perf_runs() {  # perf stat summary of RUNS runs of the command
  command -v perf >/dev/null || return 0
  perf stat -r "$runs" -e task-clock,page-faults,context-switches "$@" 2>&1 >/dev/null |
    grep -E "task-clock|page-faults|context-switches|elapsed"
}

# System calls of one run of the command, children included.
syscalls() {
  strace -f -c -o /tmp/volprobe-bench-strace.$$ "$@" >/dev/null 2>&1 || true
  awk '$NF == "total" {print $(NF-2)}' /tmp/volprobe-bench-strace.$$
  rm -f /tmp/volprobe-bench-strace.$$
}

# Inside a private mount namespace: the record part, with the record kept or
# turned off.
if [[ ${1:-} == --record-inside ]]; then
  mode=$2 runs=$3 probe=$4 volprobe=$5
  mount -t tmpfs -o mode=0755 volprobe-bench-run /run
  [[ $mode == off ]] && mkdir -m 0777 /run/volprobe
  echo "record $mode:"
  echo "  probe: $(time_runs "$probe" "${steps[@]}") us per run (wall)"
  perf_runs "$probe" "${steps[@]}" | sed 's/^/  /'
  echo "  volprobe -w 10% -c 5% -p /: $(time_runs "$volprobe" -w 10% -c 5% -p /) us per run (wall)"
  if command -v strace >/dev/null; then
    scratch=$(mktemp -d /tmp/volprobe-bench-XXXXXX)
    mount -t tmpfs volprobe-bench "$scratch"
    for i in $(seq 1 200); do
      mkdir "$scratch/m$i"
      mount -t tmpfs -o size=1m "fs$i" "$scratch/m$i"
    done
    echo "  system calls, volprobe -p $scratch/m1: $(syscalls "$volprobe" -w 10% -c 5% -p "$scratch/m1")"
    echo "  system calls, volprobe -r '^$scratch/' (200 filesystems):" \
      "$(syscalls "$volprobe" -w 10% -c 5% -r "^$scratch/")"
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
  echo "runs: $runs"
  echo "unsupervised: $(time_runs "$probe" unsupervised "${steps[@]}") us per run (wall)"
  echo "supervised:   $(time_runs "$probe" "${steps[@]}") us per run (wall)"
  for mode in unsupervised supervised; do
    args=("${steps[@]}")
    [[ $mode == unsupervised ]] && args=(unsupervised "${steps[@]}")
    echo "perf stat, $mode:"
    perf_runs "$probe" "${args[@]}"
  done
  if [[ $(id -u) -eq 0 ]]; then
    for mode in on off; do
      unshare -m --propagation private "$0" --record-inside "$mode" "$runs" "$probe" "$volprobe"
    done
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
