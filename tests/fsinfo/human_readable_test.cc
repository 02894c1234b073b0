// SPDX-License-Identifier: GPL-3.0-or-later
#include "fsinfo/human_readable.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <limits>
#include <string>

#include "support/generated_locale.h"

namespace volprobe {
namespace {

// Amounts are rendered to text and compared with the expected strings, mostly as tables of rows
// that expect_rows passes one by one through render. The tables take the exact integer path first,
// then the floating path used when the two block sizes are in no exact ratio or the product
// overflows. Further tests look at where the text lies in the buffer and at the rounding helper by
// itself. The last ones repeat the rendering under generated locales, and skip when a locale gives
// a reason to.
constexpr uint64_t max64 = std::numeric_limits<uint64_t>::max();
constexpr int table_options = 408;  // the options the -H table uses
// Options with no rounding bit round up: 5 blocks of 3 in units of 2 are 7.5, and options 0 give
// "8". So the plain table options round up as well.
constexpr int up = hr_round_up, nearest = hr_round_nearest, down = hr_round_down;
constexpr int no_scale = hr_unit_prefix | hr_byte_suffix;  // suffix, no autoscale

// The returned pointer leads into the local buffer, so the text is copied into a string before the
// buffer goes away.
std::string render(uint64_t amount, int options, uint64_t from = 1, uint64_t to = 1) {
  std::array<char, human_readable_buffer_size> buf;
  return human_readable(amount, buf.data(), options, from, to);
}

// The value shown is amount * from / to: 2500 with from 10 and to 1000 is 25.
struct case_row {
  uint64_t amount;
  int options;
  uint64_t from, to;
  const char* text;
};

void expect_rows(const case_row* first, const case_row* last) {
  for (const case_row* c = first; c != last; ++c)
    EXPECT_EQ(render(c->amount, c->options, c->from, c->to), c->text)
        << c->amount << " options " << c->options << " from " << c->from << " to " << c->to;
}

// Taking the array by reference lets the compiler deduce N, also from a braced list, so a test can
// write its rows straight into the call.
template <size_t N>
void expect_rows(const case_row (&rows)[N]) {
  expect_rows(rows, rows + N);
}

TEST(HumanReadable, TableOptionsRenderEveryAmountOfTheTable) {
  const case_row rows[] = {
      {0, table_options, 1, 1, "0B"},
      {999, table_options, 1, 1, "999B"},
      {1000, table_options, 1, 1, "1kB"},
      {1001, table_options, 1, 1, "1.1kB"},
      {1024, table_options, 1, 1, "1.1kB"},
      {1500, table_options, 1, 1, "1.5kB"},
      {1999, table_options, 1, 1, "2kB"},
      {9949, table_options, 1, 1, "10kB"},
      {10000, table_options, 1, 1, "10kB"},
      {10001, table_options, 1, 1, "11kB"},
      {51200, table_options, 1, 1, "52kB"},
      {102400, table_options, 1, 1, "103kB"},
      {999000, table_options, 1, 1, "999kB"},
      {999001, table_options, 1, 1, "1MB"},
      {1000000, table_options, 1, 1, "1MB"},
      {1000001, table_options, 1, 1, "1.1MB"},
      {1048576, table_options, 1, 1, "1.1MB"},
      {123456789, table_options, 1, 1, "124MB"},
      {1099511627776, table_options, 1, 1, "1.1TB"},
      {max64, table_options, 1, 1, "19EB"},
  };
  expect_rows(rows);
}

// Each row changes a bit or two and keeps the rest. Rounding down never carries into the next
// unit, so 999999 stays 999kB, while the largest amount, just under 16 EiB, is rounded up to 16.
// Scaling works without the prefix bit too: 1500 then gives a bare "1.5".
TEST(HumanReadable, OtherOptionsChangeBaseSpacingPointZeroScalingAndRounding) {
  const case_row rows[] = {
      {1024, table_options | hr_base_1024, 1, 1, "1KiB"},
      {1536, table_options | hr_base_1024, 1, 1, "1.5KiB"},
      {1500, table_options | hr_space_before_unit, 1, 1, "1.5 kB"},
      {999, table_options | hr_space_before_unit, 1, 1, "999 B"},
      {1000, table_options & ~hr_drop_point_zero, 1, 1, "1.0kB"},
      {999001, table_options & ~hr_drop_point_zero, 1, 1, "1.0MB"},  // carried
      {1000, no_scale | hr_drop_point_zero, 1, 1, "1000B"},
      {1050, table_options | nearest, 1, 1, "1kB"},   // a tie goes to the even 0
      {1150, table_options | nearest, 1, 1, "1.2kB"}, // and to the even 2
      {1051, table_options | nearest, 1, 1, "1.1kB"},
      {9949, table_options | down, 1, 1, "9.9kB"},
      {1999, table_options | down, 1, 1, "1.9kB"},
      {999999, table_options | down, 1, 1, "999kB"},
      {1000, hr_byte_suffix, 1, 1, "1000"},  // the byte suffix needs the prefix bit
      {1000, hr_autoscale | hr_drop_point_zero, 1, 1, "1"},
      {1500, hr_autoscale, 1, 1, "1.5"},
      {max64, 0, 1, 1, "18446744073709551615"},
      {max64, table_options | hr_base_1024, 1, 1, "16EiB"},
  };
  expect_rows(rows);
}

// One block size is a multiple of the other here. Without autoscale the suffix names the first
// power of the base that reaches the divisor: 10^19 is past 10^18 (E), so the suffix is Z, and the
// quotient 1.84 rounds to 2 or 1.
TEST(HumanReadable, ExactBlockSizeRatiosMultiplyOrDivideWithTheTenths) {
  const case_row rows[] = {
      {50, table_options, 1024, 1, "52kB"},         // multiplier
      {51200, table_options, 1048576, 1, "54GB"},  // 51200 MiB
      {976, table_options, 1048576, 1, "1.1GB"},
      {1536, no_scale | hr_base_1024, 1, 1024, "2KiB"},  // the suffix follows the divisor
      {1536, no_scale | hr_base_1024 | down, 1, 1024, "1KiB"},
      {5, no_scale, 1, 1000, "1kB"},
      {15, no_scale | nearest, 1, 2, "8kB"},  // 7.5 to the even 8; 2 reaches k
      {9, no_scale | nearest, 1, 2, "4kB"},   // 4.5 to the even 4
      {2500, table_options, 10, 1000, "25B"},
      {9991, table_options, 1, 10, "1kB"},  // 999.1 rounds up to the base
      {9991, (table_options & ~hr_drop_point_zero), 1, 10, "1.0kB"},
      // A divisor above max64 / 10 keeps its tenths and its highest power.
      {max64, no_scale, 1, 10000000000000000000u, "2ZB"},
      {max64, no_scale | nearest, 1, 10000000000000000000u, "2ZB"},
      {max64, no_scale | down, 1, 10000000000000000000u, "1ZB"},
      // An input block size of 0 is a multiple of any output block size.
      {5, table_options, 0, 1, "0B"},
  };
  expect_rows(rows);
}

// Block sizes 3 and 2 are in no exact ratio. Where the floating path can give
// what the exact path gives for the same value (amount * 3 / 2), it must.
TEST(HumanReadable, FloatingPathAgreesWithTheExactPathWhereItCan) {
  const case_row rows[] = {
      {700, table_options | up, 3, 2, "1.1kB"},  // 1050
      {700, table_options | down, 3, 2, "1kB"},
      {701, table_options | nearest, 3, 2, "1.1kB"},  // 1051.5
      {1000, table_options | down, 3, 2, "1.5kB"},
      {1001, table_options | up, 3, 2, "1.6kB"},  // 1501.5
      {1001, table_options | down, 3, 2, "1.5kB"},
      {2000, (table_options & ~hr_drop_point_zero), 3, 2, "3.0kB"},
      {35000, table_options | hr_base_1024, 3, 2, "52KiB"},  // 51.27 KiB
      {35000, table_options | hr_base_1024 | down, 3, 2, "51KiB"},
      {5, no_scale | up, 3, 2, "8kB"},  // 7.5
      {5, no_scale | down, 3, 2, "7kB"},
      {5, no_scale | nearest, 3, 2, "8kB"},
      {3, no_scale | nearest, 3, 2, "4kB"},  // 4.5
      {5, 0, 3, 2, "8"},
  };
  expect_rows(rows);
  // The same value through the exact path: three times the amount with sizes 1 and 2 is again
  // amount * 3 / 2, and 2 is a multiple of 1. For 700 both ways give 1050, so both must give the
  // same text.
  for (const case_row& c : rows)
    EXPECT_EQ(render(c.amount * 3, c.options, 1, 2), c.text) << "exact path for " << c.amount;
}

TEST(HumanReadable, FloatingPathScalesAtLeastOnceAndKeepsTwoDigitDecimalsInBase1000) {
  const case_row rows[] = {
      {1, table_options, 3, 2, "0.1kB"},  // 1.5 is still scaled
      {666, table_options, 3, 2, "1kB"},  // 999
      {35000, table_options, 3, 2, "52.5kB"},
      {35001, table_options, 3, 2, "52.6kB"},
      {35001, table_options | down, 3, 2, "52.5kB"},
      {35001, table_options | nearest, 3, 2, "52.5kB"},
      {max64, table_options, 2, 1, "36.9EB"},  // the product overflows
      // The exponent stops at 8, whatever is left in the integer part.
      {max64, table_options, max64, 1, "340282366920939YB"},
      {max64, table_options | hr_base_1024, max64, 1, "281474976710656YiB"},
      {max64, 0, max64, 1, "340282366920938463426481119284349108224"},
      {max64, no_scale, max64, 1, "340282366920938463426481119284349108224B"},
  };
  expect_rows(rows);
}

// The number always ends at offset 648 in these calls, and the suffix, with its space if asked
// for, starts there. The text therefore begins as many bytes earlier as the number is long: 2 for
// "52", 3 for "1.5" and 39 for the longest product.
TEST(HumanReadable, TextEndsWhereTheSuffixBeginsInsideTheBuffer) {
  std::array<char, human_readable_buffer_size> buf;
  char* text = human_readable(51200, buf.data(), table_options, 1, 1);
  EXPECT_EQ(text, buf.data() + 646);
  EXPECT_STREQ(buf.data() + 648, "kB");
  text = human_readable(1500, buf.data(), table_options | hr_space_before_unit | hr_base_1024,
                        1, 1);
  EXPECT_STREQ(text, "1.5 KiB");
  EXPECT_EQ(text, buf.data() + 645);
  text = human_readable(max64, buf.data(), 0, max64, 1);  // floating text moved into place
  EXPECT_EQ(text, buf.data() + 648 - 39);
}

// To nearest, the value comes back unchanged, as the later printing has to do that rounding. Up
// and down give whole numbers, and a value too large for 64 bits, such as 1e30, is returned as it
// is.
TEST(AdjustValue, RoundsToAWholeNumberExceptToNearestAndBeyond64Bits) {
  struct {
    int options;
    long double value, expected;
  } rows[] = {
      {up, 1.2L, 2},
      {up, 2, 2},
      {up, 0, 0},
      {up | table_options, 0.001L, 1},  // only the rounding bits count
      {down, 1.8L, 1},
      {down, 0.5L, 0},
      {nearest, 1.5L, 1.5L},
      {nearest, 2.7L, 2.7L},
      {up, 9007199254740993.5L, 9007199254740994.0L},  // beyond a double's digits
      {down, 9007199254740993.5L, 9007199254740993.0L},
      {up, 18446744073709551615.0L, 18446744073709551615.0L},
      {down, 1e30L, 1e30L},
  };
  for (const auto& r : rows)
    EXPECT_EQ(adjust_value(r.options, r.value), r.expected)
        << "options " << r.options << " value " << static_cast<double>(r.value);
}

// No locale is set here, and a program starts in the C locale, which has no thousands separator,
// so the grouping option changes nothing.
TEST(HumanReadable, CLocaleHasNoGrouping) {
  expect_rows({{1234567, hr_group_digits, 1, 1, "1234567"},
               {1001, table_options | hr_group_digits, 1, 1, "1.1kB"}});
}

TEST(HumanReadable, GroupsDigitsWithTheThousandsSeparator) {
  test::generated_locale locale("en_US.UTF-8", "en_US");
  if (!locale.skip_reason().empty()) GTEST_SKIP() << locale.skip_reason();
  // Grouping touches the integer digits on both paths, and the separators need room too: the
  // longest product has 39 digits and 12 commas, 51 bytes in all.
  expect_rows({
      {1234567, hr_group_digits, 1, 1, "1,234,567"},
      {123, hr_group_digits, 1, 1, "123"},
      {1000, hr_group_digits | no_scale, 1, 1, "1,000B"},
      {max64, hr_group_digits, 1, 1, "18,446,744,073,709,551,615"},
      {1234567, no_scale, 1, 1, "1234567B"},  // only with the option
      {1001, table_options | hr_group_digits, 1, 1, "1.1kB"},
      {max64, hr_group_digits, max64, 1, "340,282,366,920,938,463,426,481,119,284,349,108,224"},
      {max64, table_options | hr_group_digits, max64, 1, "340,282,366,920,939YB"},
  });
}

TEST(HumanReadable, UsesTheDecimalCommaOfTheLocale) {
  test::generated_locale locale("de_DE.UTF-8", "de_DE");
  if (!locale.skip_reason().empty()) GTEST_SKIP() << locale.skip_reason();
  // The decimal point and the thousands separator swap their usual signs here, so a hard-coded
  // point on either path would show up.
  expect_rows({
      {1001, table_options, 1, 1, "1,1kB"},
      {1000, table_options & ~hr_drop_point_zero, 1, 1, "1,0kB"},
      {999001, table_options & ~hr_drop_point_zero, 1, 1, "1,0MB"},
      {701, table_options, 3, 2, "1,1kB"},  // printed by the floating path
      {1234567, hr_group_digits | no_scale, 1, 1, "1.234.567B"},
  });
}

TEST(HumanReadable, MultibyteSeparatorsAndIrregularGrouping) {
  test::generated_locale locale("multibyte", VOLPROBE_FIXTURE_DIR "/locales/multibyte_numeric");
  if (!locale.skip_reason().empty()) GTEST_SKIP() << locale.skip_reason();
  // The decimal sign takes two bytes in UTF-8 and the separator three, so lengths must be counted
  // in bytes and not in signs. The groups are three digits first and then two at a time, from the
  // right: 789, 56, 34, 12.
  expect_rows({
      {1001, table_options, 1, 1, "1\u066b1kB"},
      {123456789, hr_group_digits, 1, 1, "12\u202f34\u202f56\u202f789"},
      // A two-byte decimal point still leaves room for two integer digits.
      {35000, table_options, 3, 2, "52\u066b5kB"},
      {350000, table_options, 3, 2, "525kB"},
  });
}

TEST(HumanReadable, GroupingStopsAtTheEndMarker) {
  test::generated_locale locale("stopping", VOLPROBE_FIXTURE_DIR "/locales/stopping_grouping");
  if (!locale.skip_reason().empty()) GTEST_SKIP() << locale.skip_reason();
  // From the right come a group of one digit and a group of two; then the end marker leaves the
  // remaining digits together: 7, 56, 1234.
  expect_rows({
      {1234567, hr_group_digits, 1, 1, "1234'56'7"},
      {12, hr_group_digits, 1, 1, "1'2"},
  });
}

}  // namespace
}  // namespace volprobe
