// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers of the extraopts tests: temporary trees and death tests that
// compare the exact standard output of the dying child.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace volprobe::test {

// A fresh directory under /tmp, traversable by every user, removed at the end.
class temp_dir {
 public:
  temp_dir() {
    char name[] = "/tmp/volprobe-extraopts-XXXXXX";
    if (mkdtemp(name) == nullptr) std::abort();
    chmod(name, 0755);
    path_ = name;
  }
  ~temp_dir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Sends the standard output of this process into `path` (in a child).
inline void redirect_stdout(const std::string& path) {
  std::fflush(stdout);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) std::_Exit(99);
  close(fd);
}

}  // namespace volprobe::test

// Runs `statement` in a death-test child whose standard output goes to a
// file in `dir`; expects exit status `code` and exactly `expected` printed.
#define EXPECT_EXIT_OUTPUT(dir, statement, code, expected)                         \
  do {                                                                            \
    const std::string out_path_ = (dir) / "stdout.txt";                           \
    EXPECT_EXIT(                                                                  \
        {                                                                         \
          ::volprobe::test::redirect_stdout(out_path_);                           \
          statement;                                                              \
        },                                                                        \
        ::testing::ExitedWithCode(code), "");                                     \
    EXPECT_EQ(::volprobe::test::read_file(out_path_), (expected));                \
  } while (0)
