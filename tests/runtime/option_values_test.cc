// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <string>

#include "runtime/option_values.h"

namespace volprobe {
namespace {

TEST(TranslateState, NamesInAnyCaseAndSingleDigits) {
  struct Case {
    const char* text;
    int state;
  };
  // The whole text has to match: "01" and "OK " give -1, and so do "DEPENDENT" and "4".
  const Case cases[] = {
      {"OK", 0},      {"ok", 0},       {"0", 0},         {"Warning", 1},    {"1", 1},
      {"CRITICAL", 2}, {"critical", 2}, {"2", 2},         {"unKnown", 3},    {"3", 3},
      {"DEPENDENT", -1}, {"4", -1},     {"01", -1},       {"", -1},          {"OK ", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(translate_state(c.text), c.state) << c.text;
}

TEST(IntegerTests, DigitsHyphensAndSpacesWithin32Bits) {
  struct Case {
    const char* text;
    int integer, positive, nonnegative;
  };
  // The sign tests agree with the number at the front: "1-2" counts as 1, while "", "-" and "--5"
  // count as 0, nonnegative but not positive. One step past either 32-bit limit, as with
  // 2147483648, fails all three tests.
  const Case cases[] = {
      {"", 1, 0, 1},
      {"-", 1, 0, 1},
      {"1 2", 1, 1, 1},
      {" 7", 1, 1, 1},
      {"1-2", 1, 1, 1},
      {"--5", 1, 0, 1},
      {"0", 1, 0, 1},
      {"-1", 1, 0, 0},
      {"2147483647", 1, 1, 1},
      {"-2147483648", 1, 0, 0},
      {"2147483648", 0, 0, 0},
      {"-2147483649", 0, 0, 0},
      {"99999999999999999999", 0, 0, 0},
      {"+5", 0, 0, 0},
      {"5.5", 0, 0, 0},
      {"5x", 0, 0, 0},
      {"\t5", 0, 0, 0},
      {nullptr, 0, 0, 0},
  };
  for (const auto& c : cases) {
    // A std::string cannot be built from a null pointer, so the null row gets a placeholder.
    const std::string shown = c.text ? c.text : "(none)";
    EXPECT_EQ(is_integer(c.text), c.integer) << shown;
    EXPECT_EQ(is_intpos(c.text), c.positive) << shown;
    EXPECT_EQ(is_intnonneg(c.text), c.nonnegative) << shown;
  }
}

}  // namespace
}  // namespace volprobe
