// SPDX-License-Identifier: GPL-3.0-or-later
// The value tests the option parsers share: integers and state names.
#pragma once

#include <string_view>

namespace volprobe {

// 0 to 3 for "OK".."UNKNOWN" (any case) or "0".."3"; -1 otherwise.
int translate_state(std::string_view text);

// 1 when the text is an integer that fits a signed 32-bit int, else 0.
int is_integer(const char* text);
// is_integer and above 0.
int is_intpos(const char* text);
// is_integer and 0 or more.
int is_intnonneg(const char* text);

}  // namespace volprobe
