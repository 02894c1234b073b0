// SPDX-License-Identifier: GPL-3.0-or-later
// Numbers as printf would write them, through std::to_chars.
#include "runtime/number_text.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace volprobe {

void append_int(std::string& out, int64_t value) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, end);
}

void append_fixed(std::string& out, double value, int precision) {
  if (!std::isfinite(value)) {
    // Infinities and NaNs in printf's own spelling.
    char buf[16];
    int n = std::snprintf(buf, sizeof buf, "%.*f", precision, value);
    out.append(buf, static_cast<size_t>(n));
    return;
  }
  if (precision == 0 && !std::signbit(value) && value < 9223372036854775808.0 &&
      value == std::floor(value)) {
    // A whole number (a unit count) is its integer digits.
    append_int(out, static_cast<int64_t>(value));
    return;
  }
  // to_chars with a precision writes what printf writes in the "C" locale;
  // only the decimal point depends on the locale.
  char buf[400];  // the longest double in fixed notation is 309 digits
  auto [end, ec] =
      std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, precision);
  const char* point = precision == 0 ? "." : std::localeconv()->decimal_point;
  if (std::strcmp(point, ".") == 0) {
    out.append(buf, end);
    return;
  }
  const std::string_view digits(buf, static_cast<size_t>(end - buf));
  const size_t dot = digits.find('.');
  out += digits.substr(0, dot);
  out += point;
  out += digits.substr(dot + 1);
}

}  // namespace volprobe
