// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "runtime/runtime.h"

namespace volprobe {
namespace {

// Pins the words for plugin states and the severity order used to combine two of them. worse_state
// and milder_state pick opposite ends of one order, so both tests share the same pair table layout
// and try each pair in both argument orders.
TEST(StateText, NamesEveryCodeAndFallsBackToUnknown) {
  EXPECT_STREQ(state_text(STATE_OK), "OK");
  EXPECT_STREQ(state_text(STATE_WARNING), "WARNING");
  EXPECT_STREQ(state_text(STATE_CRITICAL), "CRITICAL");
  EXPECT_STREQ(state_text(STATE_DEPENDENT), "DEPENDENT");
  for (int code : {3, -1, 7}) EXPECT_STREQ(state_text(code), "UNKNOWN") << code;
}

struct StatePair {
  plugin_state a, b, expected;
};

// One order for every use: a disk's pairs of thresholds, the disks of a run
// and the filesystems that gave no figures, whose UNKNOWN outranks an OK.
TEST(WorseState, CriticalWarningUnknownThenOk) {
  // The order is not numeric: UNKNOWN is 3 and WARNING is 1, yet WARNING is the worse. DEPENDENT
  // and the undefined code 7 rank below WARNING.
  const StatePair cases[] = {
      {STATE_OK, STATE_UNKNOWN, STATE_UNKNOWN},
      {STATE_WARNING, STATE_UNKNOWN, STATE_WARNING},
      {STATE_WARNING, STATE_CRITICAL, STATE_CRITICAL},
      {STATE_OK, STATE_WARNING, STATE_WARNING},
      {STATE_DEPENDENT, STATE_UNKNOWN, STATE_UNKNOWN},
      {STATE_DEPENDENT, STATE_WARNING, STATE_WARNING},
      {7, STATE_WARNING, STATE_WARNING},
      {STATE_OK, STATE_OK, STATE_OK},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(worse_state(c.a, c.b), c.expected) << c.a << "," << c.b;
    EXPECT_EQ(worse_state(c.b, c.a), c.expected) << c.b << "," << c.a;
  }
}

// A plain minimum would fail here: UNKNOWN (3) against CRITICAL (2) must give UNKNOWN, as it ranks
// between OK and WARNING.
TEST(MilderState, TheOtherEndOfTheSameOrder) {
  const StatePair cases[] = {
      {STATE_OK, STATE_CRITICAL, STATE_OK},
      {STATE_WARNING, STATE_CRITICAL, STATE_WARNING},
      {STATE_OK, STATE_WARNING, STATE_OK},
      {STATE_UNKNOWN, STATE_CRITICAL, STATE_UNKNOWN},
      {STATE_OK, STATE_UNKNOWN, STATE_OK},
      {STATE_CRITICAL, STATE_CRITICAL, STATE_CRITICAL},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(milder_state(c.a, c.b), c.expected) << c.a << "," << c.b;
    EXPECT_EQ(milder_state(c.b, c.a), c.expected) << c.b << "," << c.a;
  }
}

}  // namespace
}  // namespace volprobe
