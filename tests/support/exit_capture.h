// SPDX-License-Identifier: GPL-3.0-or-later
// Routines that end the run print on standard output: the death-test child
// sends it to a file, which the parent compares exactly afterwards.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace volprobe::test {

// A fresh file name for the child's standard output.
inline std::string capture_path() {
  char name[] = "/tmp/volprobe-check-XXXXXX";
  int fd = mkstemp(name);
  if (fd >= 0) close(fd);
  return name;
}

// In the child: standard output goes to `path`.
inline void stdout_to_file(const std::string& path) {
  std::fflush(stdout);
  int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
  dup2(fd, STDOUT_FILENO);
  close(fd);
}

// The whole file, which is then removed.
inline std::string take_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::remove(path.c_str());
  return text.str();
}

}  // namespace volprobe::test

// Expects `statement` to end the process with `code` after printing exactly
// `expected` on standard output.
#define EXPECT_EXIT_STDOUT(statement, code, expected)           \
  do {                                                          \
    std::string capture_ = ::volprobe::test::capture_path();    \
    EXPECT_EXIT(                                                \
        {                                                       \
          ::volprobe::test::stdout_to_file(capture_);           \
          statement;                                            \
        },                                                      \
        ::testing::ExitedWithCode(code), "");                   \
    EXPECT_EQ(::volprobe::test::take_file(capture_), expected); \
  } while (0)
