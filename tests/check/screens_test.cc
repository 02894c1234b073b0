// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "check/screens.h"
#include "check/check.h"
#include "check/golden.h"
#include "runtime/timeout.h"
#include "runtime/usage.h"
#include "support/exit_capture.h"

namespace volprobe {
namespace {

std::string printed(void (*screen)()) {
  ::testing::internal::CaptureStdout();
  screen();
  return ::testing::internal::GetCapturedStdout();
}

TEST(Screens, SynopsisAndHelpMatchTheirFiles) {
  EXPECT_EQ(printed(print_usage), test::synopsis());
  EXPECT_EQ(printed(print_help), test::help_screen());
}

TEST(Screens, HelpShowsTheDefaultTimeoutWhatever_t_Said) {
  timeout_interval = 30;
  EXPECT_EQ(printed(print_help), test::help_screen());
}

TEST(Screens, RevisionLine) {
  ::testing::internal::CaptureStdout();
  print_revision("prog", "9.9");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "prog v9.9 (mervik-plugins " VOLPROBE_VERSION ")\n");
}

TEST(ScreensDeathTest, UsageErrorsEndUnknown) {
  set_usage_program(progname, print_usage);
  EXPECT_EXIT_STDOUT(usage("Unknown argument"), 3, "Unknown argument\n" + test::synopsis());
  EXPECT_EXIT_STDOUT(usage4("Could not parse arguments"), 3,
                     "volprobe: Could not parse arguments\n" + test::synopsis());
}

}  // namespace
}  // namespace volprobe
