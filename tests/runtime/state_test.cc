// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "runtime/runtime.h"

namespace volprobe {
namespace {

TEST(StateText, NamesEveryCodeAndFallsBackToUnknown) {
  EXPECT_STREQ(state_text(STATE_OK), "OK");
  EXPECT_STREQ(state_text(STATE_WARNING), "WARNING");
  EXPECT_STREQ(state_text(STATE_CRITICAL), "CRITICAL");
  EXPECT_STREQ(state_text(STATE_DEPENDENT), "DEPENDENT");
  // 3 is STATE_UNKNOWN itself; -1 and 7 take the fallback.
  for (int code : {3, -1, 7}) EXPECT_STREQ(state_text(code), "UNKNOWN") << code;
}

struct StatePair {
  plugin_state a, b, expected;
};

TEST(MaxState, RanksOkAboveUnknown) {
  // OK wins over UNKNOWN although its code is lower, 0 against 3, and UNKNOWN wins over DEPENDENT.
  // The numbers that name no state compare by value, so 5 and 9 give 9.
  const StatePair cases[] = {
      {STATE_OK, STATE_UNKNOWN, STATE_OK},
      {STATE_UNKNOWN, STATE_DEPENDENT, STATE_UNKNOWN},
      {STATE_WARNING, STATE_CRITICAL, STATE_CRITICAL},
      {STATE_DEPENDENT, STATE_WARNING, STATE_WARNING},
      {STATE_DEPENDENT, STATE_DEPENDENT, STATE_DEPENDENT},
      {5, 9, 9},
      {-2, 5, 5},
  };
  // Both argument orders, since the result must not depend on which state comes first.
  for (const auto& c : cases) {
    EXPECT_EQ(max_state(c.a, c.b), c.expected) << c.a << "," << c.b;
    EXPECT_EQ(max_state(c.b, c.a), c.expected) << c.b << "," << c.a;
  }
}

TEST(MinState, RanksUnknownLowest) {
  // Not the mirror image of max_state: DEPENDENT loses to WARNING there, but here it ranks above
  // CRITICAL, so the pair gives CRITICAL.
  const StatePair cases[] = {
      {STATE_UNKNOWN, STATE_CRITICAL, STATE_UNKNOWN},
      {STATE_OK, STATE_CRITICAL, STATE_OK},
      {STATE_WARNING, STATE_CRITICAL, STATE_WARNING},
      {STATE_DEPENDENT, STATE_CRITICAL, STATE_CRITICAL},
      {STATE_OK, STATE_UNKNOWN, STATE_UNKNOWN},
      {5, 9, 5},
      {-2, 5, -2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(min_state(c.a, c.b), c.expected) << c.a << "," << c.b;
    EXPECT_EQ(min_state(c.b, c.a), c.expected) << c.b << "," << c.a;
  }
}

}  // namespace
}  // namespace volprobe
