// SPDX-License-Identifier: GPL-3.0-or-later
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "fsinfo/fsinfo.h"
#include "support/exit_capture.h"

namespace volprobe {
namespace {

// Out of memory is the run's failure, not a warning about the disks: exit
// 3 with a status line, and the invocation name's line on standard error.
TEST(XallocDie, EndsUnknownWithAStatusLine) {
  GTEST_FLAG_SET(death_test_style, "fast");
  test::capture_file out;
  test::capture_file err;
  EXPECT_EXIT(
      {
        test::redirect_to_file(STDOUT_FILENO, out.path());
        test::redirect_to_file(STDERR_FILENO, err.path());
        xalloc_die();
      },
      testing::ExitedWithCode(3), "");
  EXPECT_EQ(out.text(), "DISK UNKNOWN: memory exhausted\n");
  EXPECT_EQ(err.text(), std::string(program_invocation_name) + ": memory exhausted\n");
}

}  // namespace
}  // namespace volprobe
