// SPDX-License-Identifier: GPL-3.0-or-later
// Amounts as short human-readable sizes such as 52kB or 1.1MB.
#pragma once

#include <cstddef>
#include <cstdint>

namespace volprobe {

// Option bits of human_readable.
enum human_options : int {
  hr_round_up = 0,
  hr_round_nearest = 1,
  hr_round_down = 2,
  hr_group_digits = 4,
  hr_drop_point_zero = 8,
  hr_autoscale = 16,
  hr_base_1024 = 32,
  hr_space_before_unit = 64,
  hr_unit_prefix = 128,
  hr_byte_suffix = 256,
};

// The smallest buffer human_readable accepts.
inline constexpr size_t human_readable_buffer_size = 653;

// Renders amount * from_block_size / to_block_size in `buf` (at least
// human_readable_buffer_size bytes) and returns the text, which lies inside
// `buf`. to_block_size must be at least 1.
char* human_readable(uint64_t amount, char* buf, int options,
                     uint64_t from_block_size, uint64_t to_block_size);

// The floating path's rounding of `value` by the rounding bits of `options`.
long double adjust_value(int options, long double value);

}  // namespace volprobe
