#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The cost of the run's supervisor on a normal run: the same small program
# (tests/supervisor/supervised_probe) with and without start_supervised_run,
# built for release. Usage: bench/supervisor.sh [RUNS]   (default 1000)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-1000}
build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVOLPROBE_SANITIZE=OFF \
  -DBUILD_TESTING=ON >/dev/null
cmake --build "$build" --target supervised_probe >/dev/null
probe="$build/tests/supervisor/supervised_probe"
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

mkdir -p bench/out
{
  echo "runs: $runs"
  echo "unsupervised: $(time_runs "$probe" unsupervised "${steps[@]}") us per run (wall)"
  echo "supervised:   $(time_runs "$probe" "${steps[@]}") us per run (wall)"
  if command -v perf >/dev/null; then
    for mode in unsupervised supervised; do
      args=("${steps[@]}")
      [[ $mode == unsupervised ]] && args=(unsupervised "${steps[@]}")
      echo "perf stat, $mode:"
      perf stat -r "$runs" -e task-clock,page-faults,context-switches "$probe" "${args[@]}" \
        2>&1 >/dev/null | grep -E "task-clock|page-faults|context-switches|elapsed"
    done
  fi
} | tee bench/out/supervisor.txt
