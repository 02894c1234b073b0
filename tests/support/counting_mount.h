// SPDX-License-Identifier: GPL-3.0-or-later
// Test FUSE filesystems that count the queries the program under test makes
// of them: the usage queries (statfs) and the attribute queries (stat) each
// one answers, mounted in the test's own private mount namespace (a
// sandbox's) and torn down with the object.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace volprobe::test {

// How a counting filesystem presents itself and answers.
struct counting_fs_setup {
  std::string device = "counting";   // the device text ("host:/x" is remote)
  std::string subtype = "counting";  // the type is "fuse." followed by this
  int statfs_errno = 0;              // not 0: every usage query fails so
  uint64_t blocks = 25600;           // total 4 KiB blocks, half of them free
  int statfs_delay_ms = 0;           // how long each usage query takes to answer
};

class counting_mounts {
 public:
  counting_mounts() = default;
  // Detaches the mounts and ends their daemons.
  ~counting_mounts();
  counting_mounts(const counting_mounts&) = delete;
  counting_mounts& operator=(const counting_mounts&) = delete;

  // Mounts a counting filesystem on the existing directory `dir`; returns
  // `dir`, or an empty text after setting skip_reason() (the machine has no
  // FUSE, or it refused the mount).
  std::string mount(const std::string& dir, const counting_fs_setup& setup = {});
  // The usage queries the filesystem on `dir` has answered so far.
  int usage_queries(const std::string& dir) const;
  // The attribute queries it has answered so far.
  int attribute_queries(const std::string& dir) const;

  // Always empty: the setup macros read it beside skip_reason().
  const std::string& error() const { return error_; }
  const std::string& skip_reason() const { return skip_reason_; }

 private:
  int count(const std::string& dir, const std::string& line) const;
  std::string skip(const std::string& why);

  struct mounted {
    std::string dir;
    pid_t daemon;
  };
  std::vector<mounted> mounts_;
  std::string error_;
  std::string skip_reason_;
};

}  // namespace volprobe::test
