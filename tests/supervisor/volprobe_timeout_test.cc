// SPDX-License-Identifier: GPL-3.0-or-later
// The built program against filesystems that never answer: the run ends at
// its timeout with the timeout line, and the caller's pipes reach
// end-of-file, whether the hang comes after arming (the usage query) or
// before it (the -p probe during option processing).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "supervisor/cut_off.h"
#include "supervisor/hung_mount.h"
#include "support/run.h"
#include "support/sandbox.h"

namespace volprobe::test {
namespace {

using strings = std::vector<std::string>;

// The cases for the mount point given with -p; the whole mount table below.
const hung_case path_cases[] = {
    {"usage query after arming", "statfs", {"-t", "2", "-w", "10%", "-c", "5%", "-p", "MOUNT"},
     "CRITICAL - Plugin timed out\n", 2, 2},
    {"state from -t", "statfs", {"-t", "2:UNKNOWN", "-w", "10%", "-c", "5%", "-p", "MOUNT"},
     "UNKNOWN - Plugin timed out\n", 3, 2},
    {"probe before arming", "getattr", {"-t", "2", "-w", "10%", "-c", "5%", "-p", "MOUNT"},
     "CRITICAL - Plugin timed out\n", 2, 2},
};

// Runs the built program with MOUNT in `args` replaced by `mount`.
test::run_result run_at(const strings& args, const std::string& mount) {
  test::run_options options;
  options.kill_after_seconds = 15;
  return test::run_program(VOLPROBE_BINARY, with_mount(args, mount), options);
}

void expect_timed_out(const hung_case& c, const test::run_result& r) {
  SCOPED_TRACE(c.name);
  expect_cut_off(r, c.out, c.exit_code, c.timeout);
}

TEST(VolprobeTimeout, HungPathEndsAtTheTimeout) {
  for (const hung_case& c : path_cases) {
    hung_mount fs(c.mode);
    if (!fs.skip_reason().empty()) GTEST_SKIP() << fs.skip_reason();
    VOLPROBE_REQUIRE_SYSTEM_TABLE(fs.path());
    expect_timed_out(c, run_at(c.args, fs.path()));
  }
}

TEST(VolprobeTimeout, HungFilesystemInTheMountTableEndsAtTheTimeout) {
  const hung_case c{"all filesystems", "statfs", {"-t", "2", "-w", "10%", "-c", "5%"},
                    "CRITICAL - Plugin timed out\n", 2, 2};
  test::sandbox sb;
  VOLPROBE_REQUIRE_SANDBOX(sb);
  hung_mount fs(c.mode);
  if (!fs.skip_reason().empty()) GTEST_SKIP() << fs.skip_reason();
  VOLPROBE_SETUP(sb, sb.set_mtab("hung_fs " + fs.path() + " fuse.hung_fs rw,nosuid,nodev 0 0\n"));
  expect_timed_out(c, run_at(c.args, fs.path()));
}

}  // namespace
}  // namespace volprobe::test
