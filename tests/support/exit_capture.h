// SPDX-License-Identifier: GPL-3.0-or-later
// The one way the tests take what the code under test prints: standard
// output (or standard error) goes to a file, which is then compared exactly.
// In this process while an output_capture lives, or in the child of a death
// test, for routines that end the run.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "support/temp_dir.h"

namespace volprobe::test {

// A fresh file for captured output, in a directory removed with it.
class capture_file {
 public:
  const std::string& path() const { return path_; }
  // The whole file.
  std::string text() const {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  temp_dir dir_{"volprobe-capture"};
  std::string path_ = dir_ / "output";
};

// Sends file descriptor `fd` (after flushing stdio) to `path`, truncated.
inline void redirect_to_file(int fd, const std::string& path) {
  std::fflush(nullptr);
  int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  dup2(file, fd);
  close(file);
}

// While it lives, what this process writes on `fd` (STDOUT_FILENO by
// default, through stdio or not) goes to a file; take() gives it and
// restores the descriptor.
class output_capture {
 public:
  explicit output_capture(int fd = STDOUT_FILENO) : fd_(fd), saved_(dup(fd)) {
    redirect_to_file(fd_, file_.path());
  }
  ~output_capture() { restore(); }
  output_capture(const output_capture&) = delete;
  output_capture& operator=(const output_capture&) = delete;

  std::string take() {
    restore();
    return file_.text();
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(nullptr);
    dup2(saved_, fd_);
    close(saved_);
    saved_ = -1;
  }
  capture_file file_;
  int fd_;
  int saved_;
};

}  // namespace volprobe::test

// Expects `statement` to end the process with `code` after printing exactly
// `expected` on standard output.
#define EXPECT_EXIT_STDOUT(statement, code, expected)                   \
  do {                                                                  \
    ::volprobe::test::capture_file capture_;                            \
    EXPECT_EXIT(                                                        \
        {                                                               \
          ::volprobe::test::redirect_to_file(STDOUT_FILENO, capture_.path()); \
          statement;                                                    \
        },                                                              \
        ::testing::ExitedWithCode(code), "");                           \
    EXPECT_EQ(capture_.text(), expected);                               \
  } while (0)
