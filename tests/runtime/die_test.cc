// SPDX-License-Identifier: GPL-3.0-or-later
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "runtime/runtime.h"
#include "support/exit_capture.h"

namespace volprobe {
namespace {

TEST(DieDeathTest, PrintsTheFormattedMessageAndExitsWithTheState) {
  EXPECT_EXIT_STDOUT({ die(STATE_CRITICAL, "DISK %s - %d%%", "CRITICAL", 7); }, 2,
                     "DISK CRITICAL - 7%");
}

TEST(DieDeathTest, FlushesEarlierBufferedOutput) {
  // The first text has no newline and can still sit in the stdio buffer when die runs; ending
  // without a flush would lose it.
  EXPECT_EXIT_STDOUT(
      {
        std::printf("before ");
        die(STATE_OK, "%s\n", "after");
      },
      0, "before after\n");
}

TEST(Xasprintf, FormatsANewText) {
  EXPECT_EQ(xasprintf("%s=%ld%s", "/", 12L, "MB"), "/=12MB");
  EXPECT_EQ(xasprintf("%s", ""), "");
  // Long enough that a small fixed buffer would show as truncation.
  const std::string long_text(10000, 'x');
  EXPECT_EQ(xasprintf("[%s]", long_text.c_str()), "[" + long_text + "]");
}

TEST(Xasprintf, ExtendsAnOldTextPassedAsArgument) {
  std::string text = "DISK OK";
  // The argument points into the string being assigned, so the new text must be complete before
  // the old is replaced.
  text = xasprintf("%s%s", text.c_str(), " - free space:");
  EXPECT_EQ(text, "DISK OK - free space:");
}

}  // namespace
}  // namespace volprobe
