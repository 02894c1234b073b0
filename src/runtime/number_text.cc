// SPDX-License-Identifier: GPL-3.0-or-later
// Numbers as printf would write them, through std::to_chars: of a double
// that rounds plainly, the digits of its scaled integer; of any other, the
// exact conversion, which costs several times as much (a line of 10,000
// filesystems has 20,000 percentages).
#include "runtime/number_text.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace volprobe {

void append_int(std::string& out, int64_t value) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, end);
}

namespace {

// The decimal point of the current LC_NUMERIC locale; "." where the
// conversion writes none.
const char* decimal_point(int precision) {
  return precision == 0 ? "." : std::localeconv()->decimal_point;
}

// Appends `value` rounded to `precision` decimals when that rounding can be
// told from the double nearest value * 10^precision alone, as it can for
// the percentages and unit counts of a status line; false, with nothing
// appended, when it cannot (a large value, or one within 2^-12 of halfway
// between two results, as 0.125 is to two decimals).
bool append_scaled(std::string& out, double value, int precision) {
  static constexpr double scales[] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6};
  if (precision >= static_cast<int>(std::size(scales))) return false;
  const double scale = scales[precision];
  // Below 2^40 the product is within 2^-13 of the exact one, so that it
  // rounds alike wherever it is not that close to halfway.
  const double scaled = std::fabs(value) * scale;
  if (!(scaled < 1099511627776.0)) return false;
  const double whole = std::floor(scaled);
  const double fraction = scaled - whole;
  if (std::fabs(fraction - 0.5) <= 1.0 / 4096) return false;
  const auto units = static_cast<uint64_t>(whole) + (fraction > 0.5 ? 1 : 0);
  const auto divisor = static_cast<uint64_t>(scale);
  if (std::signbit(value)) out += '-';
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, units / divisor);
  out.append(digits, end);
  if (precision == 0) return true;
  out += decimal_point(precision);
  // The decimals, with their leading zeros.
  std::to_chars_result decimals =
      std::to_chars(digits, digits + sizeof digits, units % divisor + divisor);
  out.append(digits + 1, decimals.ptr);
  return true;
}

}  // namespace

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
  if (append_scaled(out, value, precision)) return;
  // to_chars with a precision writes what printf writes in the "C" locale;
  // only the decimal point depends on the locale.
  char buf[400];  // the longest double in fixed notation is 309 digits
  auto [end, ec] =
      std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, precision);
  const char* point = decimal_point(precision);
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
