// SPDX-License-Identifier: GPL-3.0-or-later
#include "runtime/number_text.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>

#include "support/generated_locale.h"

namespace volprobe {
namespace {

// The precision goes before the value because the star in "%.*f" consumes an int first. 512 bytes
// hold the longest sample: -DBL_MAX at precision 6 is a sign, 309 digits, the point and 6
// decimals, 317 characters.
std::string printf_text(const char* format, double value, int precision) {
  char buf[512];
  std::snprintf(buf, sizeof buf, format, precision, value);
  return buf;
}

std::string fixed(double value, int precision) {
  std::string out = "x";  // appends, never replaces
  append_fixed(out, value, precision);
  // Drops the seeded character, so an append_fixed that replaced the string would lose its own
  // first character here and fail the comparison.
  return out.substr(1);
}

// The values the status line meets (percentages in hundredths, unit counts
// converted from 64-bit integers) and the awkward ones: halfway cases,
// huge and tiny magnitudes, negative zero, infinities and NaN.
std::vector<double> sample_values() {
  std::vector<double> v = {0.0,    -0.0,   0.5,     1.5,     2.5,    0.125,  0.005,
                           0.015,  0.025,  57.885,  99.995,  100.0,  101.0,  -1.0,
                           42.11,  57.89,  91.55,   1e-300,  5e-324, 1e15,   1e17,
                           1e22,   1e300,  DBL_MAX, -DBL_MAX, 9007199254740993.0,
                           18446744073709551615.0, std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN(),
                           -std::numeric_limits<double>::quiet_NaN()};
  for (int q = 0; q <= 10000; ++q) {
    v.push_back(q / 100.0);
    // The subtraction rounds once more than q / 100.0 does, so the same percentage can land on a
    // neighbouring double.
    v.push_back(100 - q / 100.0);
  }
  // Near halfway between two results of 0, 1, 2 and 6 decimals, a few
  // doubles to each side, and near 2^40 in units of the last decimal.
  for (double scale : {1.0, 10.0, 100.0, 1e6}) {
    for (double k : {0.0, 1.0, 57.0, 99.0, 12345.0, 1099511627775.0 / scale}) {
      // With scale 100 and k 57 the first point is 0.575, midway between 0.57 and 0.58 at two
      // decimals; the next two lie 1/4096 of a last decimal above and below it.
      for (double at : {(k + 0.5) / scale, (k + 0.5 + 1.0 / 4096) / scale,
                        (k + 0.5 - 1.0 / 4096) / scale, 1099511627776.0 / scale}) {
        double down = at, up = at;
        for (int step = 0; step < 4; ++step) {
          // The first pass stores the point itself, the other three its next neighbours on each
          // side.
          v.insert(v.end(), {down, up, -down, -up});
          down = std::nextafter(down, 0.0);
          up = std::nextafter(up, DBL_MAX);
        }
      }
    }
  }
  std::mt19937_64 rng(20240607);
  for (int i = 0; i < 20000; ++i) {
    v.push_back(static_cast<double>(rng()));
    v.push_back(static_cast<double>(rng() >> (rng() % 64)));
    // Shifting by 11 leaves 53 bits, which a double holds exactly.
    v.push_back(std::ldexp(static_cast<double>(rng() >> 11), static_cast<int>(rng() % 200) - 100));
  }
  return v;
}

TEST(NumberText, FixedIsWhatPrintfWrites) {
  for (double value : sample_values())
    for (int precision : {0, 1, 2, 6})
      ASSERT_EQ(fixed(value, precision), printf_text("%.*f", value, precision))
          << value << " precision " << precision;
}

TEST(NumberText, FixedUsesTheLocaleDecimalPoint) {
  test::generated_locale locale("multibyte", VOLPROBE_FIXTURE_DIR "/locales/multibyte_numeric");
  if (!locale.skip_reason().empty()) GTEST_SKIP() << locale.skip_reason();
  for (double value : {57.89, 0.0, 101.0, 1e20, -1.0})
    for (int precision : {0, 2})
      EXPECT_EQ(fixed(value, precision), printf_text("%.*f", value, precision)) << value;
  // Pins the separator itself: the loop above would also pass if both sides wrote a plain point.
  EXPECT_EQ(fixed(57.89, 2), "57\u066b89");
}

TEST(NumberText, IntIsWhatPrintfWrites) {
  // INT64_MIN has no positive counterpart in int64_t, so negating it to get at the digits would
  // overflow.
  for (int64_t value : {int64_t{0}, int64_t{-1}, int64_t{42}, INT64_MAX, INT64_MIN,
                        int64_t{1234567890123}}) {
    std::string out;
    append_int(out, value);
    EXPECT_EQ(out, std::to_string(value));
  }
}

}  // namespace
}  // namespace volprobe
