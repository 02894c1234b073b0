// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cerrno>
#include <utility>
#include <csignal>

#include "runtime/status_messages.h"

namespace volprobe {
namespace {

// Pins the exact text of the one-line messages for a timeout, a crash and a filesystem that does
// not answer. The full lines carry a state word and end in a newline, while the reason functions
// return only the part that follows a name.
TEST(StatusLines, TimeoutLineHasTheStateWord) {
  const std::pair<int, const char*> cases[] = {
      {0, "OK - Plugin timed out\n"},        {1, "WARNING - Plugin timed out\n"},
      {2, "CRITICAL - Plugin timed out\n"},  {3, "UNKNOWN - Plugin timed out\n"},
      {4, "DEPENDENT - Plugin timed out\n"}, {-1, "UNKNOWN - Plugin timed out\n"},
      {7, "UNKNOWN - Plugin timed out\n"},
  };
  for (const auto& [state, line] : cases) EXPECT_EQ(timeout_line(state), line) << state;
}

TEST(StatusLines, CrashLineNamesTheSignal) {
  // The signal numbers and descriptions are those of Linux with glibc.
  EXPECT_EQ(crash_line(SIGSEGV),
            "UNKNOWN - volprobe ended by signal 11 (Segmentation fault)\n");
  EXPECT_EQ(crash_line(SIGABRT), "UNKNOWN - volprobe ended by signal 6 (Aborted)\n");
}

TEST(StatusLines, NotRespondingLineSaysHowLongInEitherWording) {
  EXPECT_EQ(not_responding_line(2, "/mnt/nfs", no_answer::within, 3),
            "DISK CRITICAL - /mnt/nfs is not responding: no answer within 3 s\n");
  EXPECT_EQ(not_responding_line(1, "/mnt/nfs", no_answer::since, 125),
            "DISK WARNING - /mnt/nfs is not responding: no answer for 125 s\n");
  // A "|" would start performance data and a newline would end the status line, so both come out
  // as octal escapes: "|" is 124, octal 174, and newline is 10, octal 012.
  EXPECT_EQ(not_responding_line(3, "/mnt/a|b\nc", no_answer::since, 0),
            "DISK UNKNOWN - /mnt/a\\174b\\012c is not responding: no answer for 0 s\n");
}

TEST(StatusLines, EntryReasonsReadAsTheLines) {
  EXPECT_EQ(not_responding_reason(no_answer::within, 3), "is not responding: no answer within 3 s");
  EXPECT_EQ(not_responding_reason(no_answer::since, 125), "is not responding: no answer for 125 s");
  EXPECT_EQ(not_accessible_reason(ENOENT), "is not accessible: No such file or directory");
}

}  // namespace
}  // namespace volprobe
