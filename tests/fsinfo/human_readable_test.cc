// SPDX-License-Identifier: GPL-3.0-or-later
#include "fsinfo/human_readable.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "support/generated_locale.h"

namespace volprobe {
namespace {

// 18446744073709551615 bytes, about 18.4EB, which rounds up to 19EB. At this end of the range,
// rounding up by adding before dividing would wrap around.
constexpr uint64_t max64 = std::numeric_limits<uint64_t>::max();

struct size_row {
  uint64_t bytes;
  const char* text;
};

void expect_rows(std::initializer_list<size_row> rows) {
  for (const size_row& r : rows) EXPECT_EQ(human_size(r.bytes), r.text) << r.bytes;
}

// Below ten units one decimal is kept, from ten on none, and any remainder rounds up: 9949 is
// 9.949kB, becomes 10.0 and is shown as 10kB, while 10001 becomes 11kB.
TEST(HumanSize, ScalesByThousandsAndRoundsUp) {
  expect_rows({
      {0, "0B"},
      {999, "999B"},
      {1000, "1kB"},
      {1001, "1.1kB"},
      {1024, "1.1kB"},
      {1500, "1.5kB"},
      {1901, "2kB"},  // 1.91 rounds up to 2.0, shown whole
      {1999, "2kB"},
      {9949, "10kB"},
      {9999, "10kB"},
      {10000, "10kB"},
      {10001, "11kB"},
      {51200, "52kB"},
      {102400, "103kB"},
      {999000, "999kB"},
      {999001, "1MB"},  // 1000kB is the next power
      {1000000, "1MB"},
      {1000001, "1.1MB"},
      {1048576, "1.1MB"},
      {123456789, "124MB"},
      {1099511627776, "1.1TB"},
      {max64, "19EB"},
  });
}

TEST(HumanSize, UsesTheDecimalCommaOfTheLocale) {
  test::generated_locale locale("de_DE.UTF-8", "de_DE");
  if (!locale.skip_reason().empty()) GTEST_SKIP() << locale.skip_reason();
  // Only the first row has a decimal to print; the others must stay free of a comma.
  expect_rows({{1001, "1,1kB"}, {1000, "1kB"}, {999, "999B"}});
}

TEST(HumanSize, MultibyteDecimalPoint) {
  test::generated_locale locale("multibyte", VOLPROBE_FIXTURE_DIR "/locales/multibyte_numeric");
  if (!locale.skip_reason().empty()) GTEST_SKIP() << locale.skip_reason();
  // U+066B takes two bytes in UTF-8, so copying just one byte of the decimal point would break the
  // text.
  expect_rows({{1001, "1\u066b1kB"}, {52500, "53kB"}});
}

}  // namespace
}  // namespace volprobe
