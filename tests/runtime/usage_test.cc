// SPDX-License-Identifier: GPL-3.0-or-later
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

#include "runtime/capture.h"
#include "runtime/usage.h"

namespace volprobe {
namespace {

using ::testing::Eq;
using ::testing::ExitedWithCode;

void print_test_synopsis() { std::printf("Usage:\n probe -w LIMIT\n"); }

TEST(UsageDeathTest, DefaultNameAndNoSynopsis) {
  EXPECT_EXIT(
      {
        testing::stdout_to_death_test_pipe();
        usage4("Could not parse arguments");
      },
      ExitedWithCode(3), Eq("volprobe: Could not parse arguments\n"));
}

TEST(UsageDeathTest, Usage4PrintsNameMessageAndSynopsis) {
  EXPECT_EXIT(
      {
        testing::stdout_to_death_test_pipe();
        set_usage_program("probe", print_test_synopsis);
        usage4("bad");
      },
      ExitedWithCode(3), Eq("probe: bad\nUsage:\n probe -w LIMIT\n"));
}

TEST(UsageDeathTest, UsagePrintsMessageLineAndSynopsis) {
  EXPECT_EXIT(
      {
        testing::stdout_to_death_test_pipe();
        set_usage_program("probe", print_test_synopsis);
        usage("Unknown argument");
      },
      ExitedWithCode(3), Eq("Unknown argument\nUsage:\n probe -w LIMIT\n"));
}

}  // namespace
}  // namespace volprobe
