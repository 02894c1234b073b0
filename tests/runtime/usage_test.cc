// SPDX-License-Identifier: GPL-3.0-or-later
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

#include "runtime/usage.h"
#include "support/exit_capture.h"

namespace volprobe {
namespace {

// Runs usage and usage4 to the end of the process, expecting exit code 3 and the whole text on
// standard output.
void print_test_synopsis() { std::printf("Usage:\n probe -w LIMIT\n"); }

// Needs a state in which no program is registered: the name is then volprobe and no synopsis
// follows.
TEST(UsageDeathTest, DefaultNameAndNoSynopsis) {
  EXPECT_EXIT_STDOUT({ usage4("Could not parse arguments"); }, 3,
                     "volprobe: Could not parse arguments\n");
}

TEST(UsageDeathTest, Usage4PrintsNameMessageAndSynopsis) {
  EXPECT_EXIT_STDOUT(
      {
        set_usage_program("probe", print_test_synopsis);
        usage4("bad");
      },
      3, "probe: bad\nUsage:\n probe -w LIMIT\n");
}

// Unlike usage4, usage puts no program name before the message, even with one registered.
TEST(UsageDeathTest, UsagePrintsMessageLineAndSynopsis) {
  EXPECT_EXIT_STDOUT(
      {
        set_usage_program("probe", print_test_synopsis);
        usage("Unknown argument");
      },
      3, "Unknown argument\nUsage:\n probe -w LIMIT\n");
}

}  // namespace
}  // namespace volprobe
