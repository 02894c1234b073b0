// SPDX-License-Identifier: GPL-3.0-or-later
// Test program for the privilege tests: prints its effective identities,
// the options of section_options(argv[1], "volprobe"), then the identities
// again. Installed set-user-id or set-group-id by the tests.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "extraopts/extraopts.h"

// A set-user-id process may not be traced, which leak checking needs.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::printf("before euid=%d egid=%d\n", static_cast<int>(geteuid()),
              static_cast<int>(getegid()));
  for (const std::string& option : volprobe::section_options(argv[1], "volprobe"))
    std::printf("%s\n", option.c_str());
  std::printf("after euid=%d egid=%d\n", static_cast<int>(geteuid()),
              static_cast<int>(getegid()));
  return 0;
}
