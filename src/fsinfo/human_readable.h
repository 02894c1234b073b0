// SPDX-License-Identifier: GPL-3.0-or-later
// Amounts of bytes as short sizes for people, such as 52kB or 1.1MB: the
// size columns of the -H table.
#pragma once

#include <cstdint>
#include <string>

namespace volprobe {

// `bytes` scaled by powers of 1000 with the prefix of the power (k, M, G,
// T, P, E, Z, Y) and "B" after it, rounded up: one decimal (the locale's
// decimal point) while the scaled number is below 10 and that decimal is not
// 0, else a whole number; 999B, 1kB, 1.1kB, 10kB, 124MB.
std::string human_size(std::uint64_t bytes);

}  // namespace volprobe
