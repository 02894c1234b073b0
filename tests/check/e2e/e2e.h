// SPDX-License-Identifier: GPL-3.0-or-later
// The common fixture of the end-to-end tests: a sandbox with two tmpfs disks
// of known size, a fixture mtab, and expected texts computed from statvfs.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/expected.h"
#include "support/run.h"
#include "support/sandbox.h"

namespace volprobe::test {

inline constexpr uint64_t MiB = 1048576;

// A disk as the status line reports it: its label and the directory whose
// statistics give its figures.
struct disk {
  std::string label;
  std::string dir;
};

class e2e : public ::testing::Test {
 protected:
  // Enters the sandbox and mounts the two standard disks:
  // small (8 MiB, 1000 inodes, 3 MiB used) and big (64 MiB, 5000 inodes,
  // 16 MiB used).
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

  // The figures of the filesystem holding `dir`.
  disk_figures fig(const std::string& dir, uint64_t mult = MiB, bool ignore = false) {
    auto s = query_fs(sb->expand(dir));
    EXPECT_TRUE(s) << "statvfs " << dir;
    return s ? figures_of(*s, mult, ignore) : disk_figures{};
  }

  // The status line of OK disks without thresholds, in `units`.
  std::string plain_line(const std::vector<disk>& disks, const std::string& state = "OK",
                         uint64_t mult = MiB, const std::string& units = "MiB") {
    std::string texts, perf;
    for (const disk& d : disks) {
      disk_figures f = fig(d.dir, mult);
      texts += disk_text(sb->expand(d.label), f, units);
      perf += " " + space_perfdata(sb->expand(d.label), f, units);
    }
    return status_line(state, texts, perf);
  }

  std::string at(const std::string& rel) const { return sb->path(rel); }

  std::unique_ptr<sandbox> sb;
  std::string small, big;
};

}  // namespace volprobe::test
