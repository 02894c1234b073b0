// SPDX-License-Identifier: GPL-3.0-or-later
// Plugin runtime, the layer below every module (it includes none of them):
// plugin states, orderly termination, whole writes, formatted text, ranges
// and thresholds.
#pragma once

#include <cstdarg>
#include <optional>
#include <string>
#include <string_view>

namespace volprobe {

// A plugin state code; the process exit status is always one of these.
using plugin_state = int;
inline constexpr plugin_state STATE_OK = 0;
inline constexpr plugin_state STATE_WARNING = 1;
inline constexpr plugin_state STATE_CRITICAL = 2;
inline constexpr plugin_state STATE_UNKNOWN = 3;
inline constexpr plugin_state STATE_DEPENDENT = 4;

// The untranslated word of a state; unknown codes read "UNKNOWN". Safe in a
// signal handler.
const char* state_text(plugin_state state);

// The more severe of two states, and the milder, by the one order of the
// run: CRITICAL, WARNING, UNKNOWN, then OK (DEPENDENT with OK, other codes
// with UNKNOWN); `a` when they rank alike. A fold over the disks starts
// from none, not from UNKNOWN: UNKNOWN is the state of a run that measured
// nothing.
plugin_state worse_state(plugin_state a, plugin_state b);
plugin_state milder_state(plugin_state a, plugin_state b);

// Prints the formatted message on standard output (no newline added) and
// ends the run with `state` as exit status.
[[noreturn]] void die(plugin_state state, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Writes all of `length` bytes to `fd`, retrying after interruptions and
// short writes; gives up silently when the descriptor refuses them.
// Async-signal-safe.
void write_whole(int fd, const void* data, size_t length);

// The formatted text; ends the run UNKNOWN with "failed malloc in
// xvasprintf\n" when formatting fails.
std::string xvasprintf(const char* format, va_list args)
    __attribute__((format(printf, 1, 0)));
std::string xasprintf(const char* format, ...)
    __attribute__((format(printf, 1, 2)));

// One interval of the real line, bounds inclusive, and the side that alerts.
struct range {
  double start = 0;
  bool start_unbounded = false;
  double end = 0;
  bool end_unbounded = true;
  bool alert_inside = false;
};

// An optional warning and an optional critical range with their texts.
struct thresholds {
  std::optional<range> warning;
  std::optional<range> critical;
  std::optional<std::string> warning_string;
  std::optional<std::string> critical_string;
};

// Parses "[@][start:][end]" ("~" as start is minus infinity); nullopt when
// both bounds are finite and end < start (or NaN). Numbers take "." as the
// decimal point in every locale, and the locale's own separator too.
std::optional<range> parse_range_string(std::string_view text);

// 1 when `value` alerts against `r`, else 0.
int check_range(double value, const range& r);

// CRITICAL when the critical range alerts, else WARNING when the warning
// range alerts, else OK.
plugin_state get_status(double value, const thresholds& t);

}  // namespace volprobe
