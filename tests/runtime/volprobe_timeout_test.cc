// The built program against filesystems that never answer: the run ends at
// its timeout with the timeout line, and the caller's pipes reach
// end-of-file, whether the hang comes after arming (the usage query) or
// before it (the -p probe during option processing).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/hung_mount.h"
#include "runtime/timed_run.h"
#include "support/sandbox.h"

namespace volprobe::testing {
namespace {

using strings = std::vector<std::string>;

struct hung_case {
  const char* name;
  const char* mode;  // what the filesystem leaves unanswered
  strings args;      // MOUNT stands for its mount point
  const char* out;
  int exit_code;
  double timeout;
};

// The cases for the mount point given with -p; the whole mount table below.
const hung_case path_cases[] = {
    {"usage query after arming", "statfs", {"-t", "2", "-w", "10%", "-c", "5%", "-p", "MOUNT"},
     "CRITICAL - Plugin timed out\n", 2, 2},
    {"state from -t", "statfs", {"-t", "2:UNKNOWN", "-w", "10%", "-c", "5%", "-p", "MOUNT"},
     "UNKNOWN - Plugin timed out\n", 3, 2},
    {"probe before arming", "getattr", {"-t", "2", "-w", "10%", "-c", "5%", "-p", "MOUNT"},
     "CRITICAL - Plugin timed out\n", 2, 2},
};

strings volprobe_args(const strings& args, const std::string& mount) {
  strings argv{VOLPROBE_BINARY};
  for (const std::string& a : args) argv.push_back(a == "MOUNT" ? mount : a);
  return argv;
}

// The check run prints at least its usage error for an empty command line;
// a build without it cannot show a timeout.
bool check_run_present() {
  return !run_timed({VOLPROBE_BINARY}, true, 10).out.empty();
}

void expect_timed_out(const hung_case& c, const timed_result& r) {
  SCOPED_TRACE(c.name);
  EXPECT_TRUE(r.eof) << "the caller's pipes stay open";
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(exit_code(r), c.exit_code);
  EXPECT_LT(r.eof_seconds, c.timeout + 0.5);
  EXPECT_LT(r.exit_seconds, c.timeout + 0.5);
}

TEST(VolprobeTimeout, HungPathEndsAtTheTimeout) {
  if (!check_run_present()) GTEST_SKIP() << "this build has no check run yet";
  for (const hung_case& c : path_cases) {
    hung_mount fs(c.mode);
    if (!fs.skip_reason().empty()) GTEST_SKIP() << fs.skip_reason();
    expect_timed_out(c, run_timed(volprobe_args(c.args, fs.path()), false, 15));
  }
}

TEST(VolprobeTimeout, HungFilesystemInTheMountTableEndsAtTheTimeout) {
  if (!check_run_present()) GTEST_SKIP() << "this build has no check run yet";
  const hung_case c{"all filesystems", "statfs", {"-t", "2", "-w", "10%", "-c", "5%"},
                    "CRITICAL - Plugin timed out\n", 2, 2};
  test::sandbox sb;
  VOLPROBE_REQUIRE_SANDBOX(sb);
  hung_mount fs(c.mode);
  if (!fs.skip_reason().empty()) GTEST_SKIP() << fs.skip_reason();
  VOLPROBE_SETUP(sb, sb.set_mtab("hung_fs " + fs.path() + " fuse.hung_fs rw,nosuid,nodev 0 0\n"));
  expect_timed_out(c, run_timed(volprobe_args(c.args, fs.path()), false, 15));
}

}  // namespace
}  // namespace volprobe::testing
