// SPDX-License-Identifier: GPL-3.0-or-later
// Numbers appended to texts exactly as the printf conversions the output
// formats name would write them, without going through printf.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace volprobe {

// Appends `value` as "%ld" writes it.
void append_int(std::string& out, int64_t value);

// Appends `value` as "%.<precision>f" writes it in the current LC_NUMERIC
// locale (its decimal point; no grouping). `precision` is 0 to 17.
void append_fixed(std::string& out, double value, int precision);

// The text as a C string sees it: up to its first NUL.
inline std::string_view c_text(std::string_view text) {
  return text.substr(0, text.find('\0'));
}

}  // namespace volprobe
