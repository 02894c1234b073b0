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
  const std::string long_text(10000, 'x');
  EXPECT_EQ(xasprintf("[%s]", long_text.c_str()), "[" + long_text + "]");
}

TEST(Xasprintf, ExtendsAnOldTextPassedAsArgument) {
  std::string text = "DISK OK";
  text = xasprintf("%s%s", text.c_str(), " - free space:");
  EXPECT_EQ(text, "DISK OK - free space:");
}

TEST(Xappendf, AppendsInPlace) {
  std::string out = "a";
  xappendf(out, "%d;", 12);
  xappendf(out, "%s", "");
  xappendf(out, "%.2f", 1.5);
  EXPECT_EQ(out, "a12;1.50");
  std::string many;
  for (int i = 0; i < 1000; ++i) xappendf(many, "%03d", i);
  EXPECT_EQ(many.size(), 3000u);
  EXPECT_EQ(many.substr(2997), "999");
}

}  // namespace
}  // namespace volprobe
