// SPDX-License-Identifier: GPL-3.0-or-later
// Death tests see the child's standard error; routines that end the run
// print on standard output, so the child sends that to standard error.
#pragma once

#include <unistd.h>

#include <cstdio>

namespace volprobe::testing {

// Call first inside an EXPECT_EXIT statement.
inline void stdout_to_death_test_pipe() {
  std::fflush(stdout);
  dup2(STDERR_FILENO, STDOUT_FILENO);
}

}  // namespace volprobe::testing
