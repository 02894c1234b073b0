/*
 * Pins the numbers behind the OK and UNKNOWN states.
 */
#include <gtest/gtest.h>

#include "runtime/runtime.h"

TEST(StateCodes, HaveTheirExitValues) {
  EXPECT_EQ(volprobe::STATE_OK, 0);
  EXPECT_EQ(volprobe::STATE_UNKNOWN, 3);
}
