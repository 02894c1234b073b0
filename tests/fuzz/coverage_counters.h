// SPDX-License-Identifier: GPL-3.0-or-later
// The coverage counters that libFuzzer reads, for a target that runs its
// input in a child process and carries the child's counters back.
#pragma once

#include <cstddef>
#include <cstdint>

namespace volprobe::fuzz {

// The inline 8-bit counters of the whole program, as the linker lays them
// out, and how many there are.
uint8_t* coverage_counters();
size_t coverage_counter_count();

}  // namespace volprobe::fuzz
