// SPDX-License-Identifier: GPL-3.0-or-later
// Flushing and closing standard output at exit, and the line that reports a
// failure to do so.
#include "runtime/stdout_close.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/i18n.h"
#include "runtime/runtime.h"
#include "runtime/standard_fds.h"

namespace volprobe {

namespace {

void close_stdout() {
  // An error flag set before now comes from a write whose errno is gone.
  bool failed = std::ferror(stdout) != 0;
  int err = 0;
  errno = 0;
  if (std::fflush(stdout) != 0 && !failed) {
    failed = true;
    err = errno;
  }
  if (std::fclose(stdout) != 0 && !failed) {
    failed = true;
    err = errno;
  }
  // The caller closed it: what was written went to /dev/null in its place.
  if (!failed && standard_output_was_closed()) {
    failed = true;
    err = EBADF;
  }
  if (!failed) return;
  std::string line = write_error_line(err);
  std::fputs(line.c_str(), stderr);
  _exit(STATE_UNKNOWN);
}

}  // namespace

void check_stdout_at_exit() {
  static bool registered = false;
  if (!registered && std::atexit(close_stdout) == 0) registered = true;
}

std::string write_error_line(int err) {
  std::string line = "volprobe: write error";
  if (err != 0) {
    line += ": ";
    line += error_text(err);
  }
  line += '\n';
  return line;
}

}  // namespace volprobe
