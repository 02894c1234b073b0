// SPDX-License-Identifier: GPL-3.0-or-later
// The one way the tests make scratch files outside a sandbox: a fresh
// directory below /tmp, open to every account (a run as nobody reaches it),
// removed with all it holds when the object goes.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace volprobe::test {

class temp_dir {
 public:
  // Makes /tmp/NAME-XXXXXX; on failure path() is empty and error() says why.
  explicit temp_dir(const std::string& name = "volprobe") {
    std::string templ = "/tmp/" + name + "-XXXXXX";
    if (mkdtemp(templ.data()) == nullptr) {
      error_ = "mkdtemp " + templ + ": " + std::strerror(errno);
      return;
    }
    chmod(templ.c_str(), 0755);
    path_ = templ;
  }
  ~temp_dir() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;

  const std::string& path() const { return path_; }
  const std::string& error() const { return error_; }
  // path()/name.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
  std::string error_;
};

}  // namespace volprobe::test
