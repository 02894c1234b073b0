// SPDX-License-Identifier: GPL-3.0-or-later
// Performance-data entries: label=VALUEunit;WARN;CRIT;MIN;MAX.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace volprobe {

// Appends one entry to `out`; the label is quoted when it holds an
// apostrophe, "=" or a space, and a value whose flag is false is left out.
void append_perfdata(std::string& out, std::string_view label, int64_t value,
                     std::string_view unit, bool warn_set, int64_t warn, bool crit_set,
                     int64_t crit, bool min_set, int64_t min, bool max_set, int64_t max);

// Appends an entry whose levels alert below them ("WARN:" and "CRIT:"),
// with a minimum and no maximum: label=VALUEunit;WARN:;CRIT:;MIN.
void append_floor_perfdata(std::string& out, std::string_view label, int64_t value,
                           std::string_view unit, bool warn_set, int64_t warn, bool crit_set,
                           int64_t crit, int64_t min);

}  // namespace volprobe
