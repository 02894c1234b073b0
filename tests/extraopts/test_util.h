// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers of the extraopts tests: temporary trees and their files.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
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

}  // namespace volprobe::test
