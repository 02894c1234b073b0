// SPDX-License-Identifier: GPL-3.0-or-later
// Built without coverage instrumentation: an instrumented file that names
// the section bounds would have the compiler rename its own references to
// them, and the counters would never reach libFuzzer.
#include "fuzz/coverage_counters.h"

extern "C" {
extern uint8_t __start___sancov_cntrs[] __attribute__((weak, visibility("hidden")));
extern uint8_t __stop___sancov_cntrs[] __attribute__((weak, visibility("hidden")));
}

namespace volprobe::fuzz {

uint8_t* coverage_counters() { return __start___sancov_cntrs; }

size_t coverage_counter_count() {
  return static_cast<size_t>(__stop___sancov_cntrs - __start___sancov_cntrs);
}

}  // namespace volprobe::fuzz
