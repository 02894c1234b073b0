// SPDX-License-Identifier: GPL-3.0-or-later
// The common fixture of the end-to-end tests: a sandbox with two tmpfs disks
// of known size and a fixture mtab. tmpfs counts whole pages, so the figures
// of a disk follow from its size, its inode count and what is written to it,
// and the tests state the output they expect as literal text.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/run.h"
#include "support/sandbox.h"

namespace volprobe::test {

inline constexpr uint64_t MiB = 1048576;

class e2e : public ::testing::Test {
 protected:
  // Enters the sandbox and mounts the two standard disks:
  //   small  8 MiB, 1000 inodes, 3 MiB used:  5 MiB free (62.50%)
  //   big   64 MiB, 5000 inodes, 16 MiB used: 48 MiB free (75.00%)
  // Each has two of its inodes used (the root directory and the file), so
  // both show inode=100%.
  void SetUp() override {
    sb = std::make_unique<sandbox>();
    VOLPROBE_REQUIRE_SANDBOX(*sb);
    small = mount("small", 8 * MiB, 1000, 3 * MiB);
    big = mount("big", 64 * MiB, 5000, 16 * MiB);
    ASSERT_FALSE(small.empty() || big.empty()) << sb->error();
  }

  // Mounts a tmpfs at `rel` holding a file of `used` bytes; "" on failure.
  std::string mount(const std::string& rel, uint64_t size, uint64_t inodes, uint64_t used = 0,
                    const std::string& device = "tmpfs") {
    std::string dir = sb->mount_tmpfs(rel, size, inodes, device);
    if (dir.empty() || (used > 0 && !sb->fill_file(dir + "/data", used))) {
      ADD_FAILURE() << sb->error();
      return "";
    }
    return dir;
  }

  // Makes the fixture tests/fixtures/e2e/<name> the mount table.
  void use_mtab(const std::string& name) {
    std::string text = read_fixture("e2e/" + name);
    ASSERT_FALSE(text.empty()) << "missing fixture " << name;
    ASSERT_TRUE(sb->set_mtab(text)) << sb->error();
  }

  // Runs volprobe with "@ROOT@" in the arguments replaced.
  run_result run(std::vector<std::string> args, run_options o = {}) {
    for (std::string& a : args) a = sb->expand(a);
    return run_volprobe(args, std::move(o));
  }

  // Runs volprobe and expects exactly `out` on standard output and the exit
  // `status`.
  void expect_run(const std::vector<std::string>& args, const std::string& out, int status,
                  run_options o = {}) {
    run_result r = run(args, std::move(o));
    std::string line;
    for (const std::string& a : args) line += " " + a;
    EXPECT_EQ(r.out, out) << "volprobe" << line << "\n" << r;
    EXPECT_EQ(r.exit_status, status) << "volprobe" << line << "\n" << r;
  }

  std::string at(const std::string& rel) const { return sb->path(rel); }

  std::unique_ptr<sandbox> sb;
  std::string small, big;
};

// The status-line texts and performance data of the standard disks, for the
// tests that only select among them.
inline const std::string small_text = " /tmp/volprobe-e2e/small 5 MiB (62.50% inode=100%);";
inline const std::string big_text = " /tmp/volprobe-e2e/big 48 MiB (75.00% inode=100%);";
inline const std::string small_perf = " /tmp/volprobe-e2e/small=3MiB;;;0;8";
inline const std::string big_perf = " /tmp/volprobe-e2e/big=16MiB;;;0;64";

}  // namespace volprobe::test
