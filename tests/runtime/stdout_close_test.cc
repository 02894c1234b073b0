// SPDX-License-Identifier: GPL-3.0-or-later
// Standard output checked at exit, without a supervisor in between, and the
// closed standard descriptors filled before anything is opened.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "runtime/standard_fds.h"
#include "runtime/stdout_close.h"

namespace volprobe {
namespace {

// In the death-test child: standard output on /dev/full.
void stdout_to_full() {
  std::fflush(stdout);
  int fd = open("/dev/full", O_WRONLY);
  dup2(fd, STDOUT_FILENO);
  close(fd);
}

TEST(StdoutClose, FailedWriteAtExitEndsUnknown) {
  EXPECT_EXIT(
      {
        stdout_to_full();
        check_stdout_at_exit();
        std::fputs("DISK OK\n", stdout);
        std::exit(0);
      },
      ::testing::ExitedWithCode(3), "^volprobe: write error: No space left on device\n$");
}

TEST(StdoutClose, EarlierFailedWriteEndsUnknownWithoutReason) {
  // A flush during the run failed already: its reason is gone by the exit.
  EXPECT_EXIT(
      {
        stdout_to_full();
        check_stdout_at_exit();
        std::fputs("DISK OK\n", stdout);
        std::fflush(stdout);
        std::exit(2);
      },
      ::testing::ExitedWithCode(3), "^volprobe: write error\n$");
}

TEST(StdoutClose, WrittenOutputKeepsTheStatus) {
  EXPECT_EXIT(
      {
        int fd = open("/dev/null", O_WRONLY);
        dup2(fd, STDOUT_FILENO);
        check_stdout_at_exit();
        std::fputs("DISK WARNING\n", stdout);
        std::exit(1);
      },
      ::testing::ExitedWithCode(1), "^$");
}

TEST(StdoutClose, ClosedByTheCallerEndsUnknown) {
  EXPECT_EXIT(
      {
        std::fflush(stdout);
        close(STDOUT_FILENO);
        fill_closed_standard_fds();
        check_stdout_at_exit();
        std::fputs("DISK OK\n", stdout);
        std::exit(0);
      },
      ::testing::ExitedWithCode(3), "^volprobe: write error: Bad file descriptor\n$");
}

TEST(StdoutClose, ClosedButReplacedKeepsTheStatus) {
  // The supervisor answers for the caller's descriptor; the run writes into
  // its pipe.
  EXPECT_EXIT(
      {
        std::fflush(stdout);
        close(STDOUT_FILENO);
        fill_closed_standard_fds();
        standard_output_replaced();
        check_stdout_at_exit();
        std::fputs("DISK OK\n", stdout);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "^$");
}

TEST(StdoutClose, ErrorLine) {
  EXPECT_EQ(write_error_line(0), "volprobe: write error\n");
  EXPECT_EQ(write_error_line(EPIPE), "volprobe: write error: Broken pipe\n");
}

TEST(StandardFds, ClosedOnesHoldDevNull) {
  EXPECT_EXIT(
      {
        close(STDIN_FILENO);
        close(STDOUT_FILENO);
        fill_closed_standard_fds();
        // Nothing opened afterwards lands on 0 or 1.
        int fd = open("/dev/zero", O_RDONLY);
        bool ok = standard_input_was_closed() && standard_output_was_closed() &&
                  fd > STDERR_FILENO &&
                  fcntl(STDIN_FILENO, F_GETFL) != -1 && fcntl(STDOUT_FILENO, F_GETFL) != -1 &&
                  (fcntl(STDIN_FILENO, F_GETFL) & O_ACCMODE) == O_RDONLY &&
                  (fcntl(STDOUT_FILENO, F_GETFL) & O_ACCMODE) == O_WRONLY;
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(StandardFds, OpenOnesStayAsTheyAre) {
  EXPECT_EXIT(
      {
        int fd = open("/dev/null", O_RDONLY);
        dup2(fd, STDIN_FILENO);
        fill_closed_standard_fds();
        std::_Exit(standard_input_was_closed() || standard_output_was_closed() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace volprobe
