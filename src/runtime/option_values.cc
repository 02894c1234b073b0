// SPDX-License-Identifier: GPL-3.0-or-later
// State names and integer tests for option values.
#include "runtime/option_values.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "runtime/keyword.h"
#include "runtime/number_text.h"

namespace volprobe {

int translate_state(std::string_view text) {
  const std::string s(c_text(text));
  static constexpr struct {
    const char* name;
    const char* digit;
  } states[] = {{"OK", "0"}, {"WARNING", "1"}, {"CRITICAL", "2"}, {"UNKNOWN", "3"}};
  // The index into the table is the state code, so the order of the rows matters; digits must
  // match exactly, so "01" gives -1.
  for (int code = 0; code < 4; ++code) {
    if (keyword_equals(s, states[code].name) || s == states[code].digit)
      return code;
  }
  return -1;
}

namespace {

// The value strtol reads in base 10, with its range error.
long read_long(const char* text, bool& overflow) {
  // strtol leaves errno alone on success, so an old ERANGE would otherwise read as overflow.
  errno = 0;
  long value = std::strtol(text, nullptr, 10);
  overflow = errno == ERANGE;
  return value;
}

}  // namespace

int is_integer(const char* text) {
  if (!text) return 0;
  for (const char* p = text; *p; ++p) {
    if (!(*p >= '0' && *p <= '9') && *p != '-' && *p != ' ') return 0;
  }
  bool overflow;
  long value = read_long(text, overflow);
  if (overflow) return 0;
  // With a 64-bit long, 2147483648 converts without ERANGE and is refused only here.
  return value >= INT_MIN && value <= INT_MAX ? 1 : 0;
}

int is_intpos(const char* text) {
  bool overflow;
  // is_integer goes first: it keeps null from strtol and has already ruled out overflow, so the
  // flag goes unread.
  return is_integer(text) && read_long(text, overflow) > 0 ? 1 : 0;
}

int is_intnonneg(const char* text) {
  bool overflow;
  return is_integer(text) && read_long(text, overflow) >= 0 ? 1 : 0;
}

}  // namespace volprobe
