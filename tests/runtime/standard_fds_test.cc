// SPDX-License-Identifier: GPL-3.0-or-later
#include "runtime/standard_fds.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/run.h"

namespace volprobe {
namespace {

bool is_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

// A descriptor that landed on a standard number a caller had closed moves
// above 2 and leaves that number closed again; one already above stays.
TEST(RaiseAboveStandardFds, MovesOffAClosedStandardNumberAndKeepsOthers) {
  const test::run_result r = test::run_in_child([] {
    close(STDIN_FILENO);
    int fd = open("/dev/null", O_RDONLY);
    if (fd != STDIN_FILENO) return 10;
    if (!raise_above_standard_fds(fd) || fd <= STDERR_FILENO) return 11;
    if (is_open(STDIN_FILENO)) return 12;
    if ((fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0) return 13;
    const int high = fd;
    if (!raise_above_standard_fds(fd) || fd != high || !is_open(high)) return 14;
    close(fd);
    return 0;
  });
  EXPECT_EQ(r.exit_status, 0) << r;
}

}  // namespace
}  // namespace volprobe
