// SPDX-License-Identifier: GPL-3.0-or-later
// Filling closed standard descriptors with /dev/null.
#include "runtime/standard_fds.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace volprobe {

namespace {

bool input_closed = false;
bool output_closed = false;

bool is_closed(int fd) { return fcntl(fd, F_GETFD) == -1 && errno == EBADF; }

}  // namespace

void fill_closed_standard_fds() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (!is_closed(fd)) continue;
    if (fd == STDIN_FILENO) input_closed = true;
    if (fd == STDOUT_FILENO) output_closed = true;
    // The lowest free number is `fd` itself: the ones below are open.
    int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) close(opened);
  }
}

bool standard_input_was_closed() { return input_closed; }

bool standard_output_was_closed() { return output_closed; }

void standard_output_replaced() { output_closed = false; }

bool raise_above_standard_fds(int& fd) {
  if (fd > STDERR_FILENO) return true;
  const int high = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  close(fd);
  fd = high;
  return high >= 0;
}

}  // namespace volprobe
