// SPDX-License-Identifier: GPL-3.0-or-later
// Setting up directories of exact owner and mode in a forked child: the
// places a run chooses among are told apart by just those, so a step that
// fails ends the child at once (exit status 5), which fails its test.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace volprobe::test {

// A setup step failed: says which, and ends the child.
[[noreturn]] inline void setup_failed(const char* what, const char* path) {
  std::fprintf(stderr, "%s %s: %s\n", what, path, std::strerror(errno));
  _exit(5);
}

// Makes directory `path` with exactly `mode`, owned by `owner`.
inline void make_dir(const char* path, mode_t mode, uid_t owner = 0) {
  if (mkdir(path, 0700) != 0 || chmod(path, mode) != 0 || chown(path, owner, owner) != 0)
    setup_failed("make_dir", path);
}

}  // namespace volprobe::test
