// SPDX-License-Identifier: GPL-3.0-or-later
// Starting the test FUSE filesystem (tests/support/test_fs.cc), the one
// daemon behind the hung mounts and the counting mounts: its switches say
// what it hangs, fails or logs.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace volprobe::test {

// The daemon's program; empty when the build lacks libfuse3.
const char* test_fs_program();

// Why the machine cannot mount the test filesystem (no libfuse3 in the
// build, no usable /dev/fuse), or "".
std::string test_fs_missing();

struct started_daemon {
  pid_t pid = -1;      // -1 when it did not mount
  std::string reason;  // then: why
};

// Starts the daemon with `switches` (see test_fs.cc), hanging `mode`, on the
// existing directory `dir`, and waits until it has mounted.
started_daemon start_test_fs(const std::vector<std::string>& switches, const std::string& mode,
                             const std::string& dir);

}  // namespace volprobe::test
