// SPDX-License-Identifier: GPL-3.0-or-later
// The built program against filesystems that never answer, run after run:
// the record of blocked queries keeps it to one stuck process per hung
// filesystem, --query-timeout names the filesystem, a filesystem that
// recovers is measured again, a runtime directory that is not safe turns the
// record off, and nothing the run had written is lost on a timeout.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <fstream>
#include <string>
#include <vector>

#include "supervisor/cut_off.h"
#include "supervisor/hung_mount.h"
#include "support/run.h"
#include "support/sandbox.h"

namespace volprobe::test {
namespace {

using strings = std::vector<std::string>;
using ::testing::MatchesRegex;

test::run_result run_at(const strings& args, const std::string& mount) {
  test::run_options options;
  options.kill_after_seconds = 15;
  return test::run_volprobe(with_mount(args, mount), options);
}

// The names in a directory, "." and ".." left out.
strings names_in(const std::string& dir) {
  strings names;
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
        names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

// The runs select the hung mount from the system's mount table.
#define REQUIRE_HUNG_MOUNT(fs)                                          \
  if (!(fs).skip_reason().empty()) GTEST_SKIP() << (fs).skip_reason(); \
  VOLPROBE_REQUIRE_SYSTEM_TABLE((fs).path())

const strings timeout_args = {"-t", "1", "-w", "10%", "-c", "5%", "-p", "MOUNT"};

TEST(BlockedQueryRecord, ThreeRunsLeaveOneStuckProcess) {
  // The usage query hangs (statfs) or already the -p probe (getattr). The
  // runs after the first do not query again: they end at once naming the
  // filesystem, as if their query had timed out, and leave nothing behind.
  for (const char* mode : {"statfs", "getattr"}) {
    SCOPED_TRACE(mode);
    hung_mount fs(mode);
    REQUIRE_HUNG_MOUNT(fs);
    expect_cut_off(run_at(timeout_args, fs.path()), "CRITICAL - Plugin timed out\n", 2, 1);
    for (int run = 2; run <= 3; ++run) {
      SCOPED_TRACE(run);
      expect_named_at_once(run_at(timeout_args, fs.path()), fs.path(), "CRITICAL", 2, 1);
    }
    EXPECT_EQ(fs.left_behind().size(), 1u);
  }
}

TEST(BlockedQueryRecord, RecoveredFilesystemIsMeasuredAgain) {
  hung_mount fs("statfs");
  REQUIRE_HUNG_MOUNT(fs);
  expect_cut_off(run_at(timeout_args, fs.path()), "CRITICAL - Plugin timed out\n", 2, 1);
  ASSERT_EQ(fs.left_behind().size(), 1u);
  fs.recover();
  ASSERT_TRUE(fs.wait_for_left_behind(5)) << "the stuck run did not end when the query answered";

  test::run_result r = run_at(timeout_args, fs.path());
  const std::string m = fs.path();
  EXPECT_EQ(r.out, "DISK OK - free space: " + m + " 50 MiB (50.00% inode=50%);| " + m +
                       "=50MiB;90;95;0;100\n");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(names_in("/run/volprobe-root").size(), 1u) << "the file of the ended run is not reused";
}

struct query_timeout_case {
  const char* name;
  strings args;  // MOUNT stands for the mount point
  const char* state;
  int exit_code;
};

TEST(BlockedQueryRecord, QueryTimeoutNamesTheFilesystem) {
  const query_timeout_case cases[] = {
      {"command line", {"-t", "10", "--query-timeout=1", "-w", "10%", "-c", "5%", "-p", "MOUNT"},
       "CRITICAL", 2},
      {"state from -t", {"--query-timeout", "1", "-t", "10:WARNING", "-w", "10%", "-p", "MOUNT"},
       "WARNING", 1},
      {"extra options", {"--extra-opts=@/run/query.ini", "-w", "10%", "-p", "MOUNT"}, "CRITICAL",
       2},
      {"stat probe", {"--query-timeout=1", "-w", "10%", "-p", "MOUNT"}, "CRITICAL", 2},
  };
  for (const query_timeout_case& c : cases) {
    SCOPED_TRACE(c.name);
    hung_mount fs(std::string(c.name) == "stat probe" ? "getattr" : "statfs");
    REQUIRE_HUNG_MOUNT(fs);
    std::ofstream("/run/query.ini") << "[volprobe]\nquery-timeout=1\n";
    const std::string head = std::string("DISK ") + c.state + " - " + fs.path() +
                             " is not responding: no answer ";

    test::run_result first = run_at(c.args, fs.path());
    EXPECT_EQ(first.out, head + "within 1 s\n");
    EXPECT_EQ(first.exit_status, c.exit_code);
    expect_ends_at(first, 1);

    test::run_result next = run_at(c.args, fs.path());
    EXPECT_THAT(next.out, MatchesRegex(head + "for [12] s\n"));
    EXPECT_EQ(next.exit_status, c.exit_code);
    EXPECT_LT(next.exit_seconds, 0.5) << "the next run waited";
    EXPECT_EQ(fs.left_behind().size(), 1u);
  }
}

struct hostile_case {
  const char* name;
  void (*make)();
};

TEST(BlockedQueryRecord, UnsafeRuntimeDirectoryTurnsTheRecordOff) {
  // Each run then queries as it would without the record (and is stuck), and
  // nothing is written where the directory leads.
  const hostile_case cases[] = {
      {"symbolic link",
       [] {
         mkdir("/run/elsewhere", 0700);
         symlink("/run/elsewhere", "/run/volprobe-root");
       }},
      {"other owner",
       [] {
         mkdir("/run/volprobe-root", 0700);
         if (chown("/run/volprobe-root", 65534, 65534) != 0) ADD_FAILURE() << "chown";
       }},
      {"open to all",
       [] {
         mkdir("/run/volprobe-root", 0700);
         chmod("/run/volprobe-root", 0777);
       }},
      {"per-user directory open to all", [] { chmod("/run", 0777); }},
  };
  for (const hostile_case& c : cases) {
    SCOPED_TRACE(c.name);
    hung_mount fs("statfs");
    REQUIRE_HUNG_MOUNT(fs);
    c.make();
    for (int run = 1; run <= 2; ++run)
      expect_cut_off(run_at(timeout_args, fs.path()), "CRITICAL - Plugin timed out\n", 2, 1);
    EXPECT_EQ(fs.left_behind().size(), 2u);
    EXPECT_EQ(names_in("/run/elsewhere"), strings{});
    EXPECT_EQ(names_in("/run/volprobe-root"), strings{});
  }
}

TEST(BlockedQueryRecord, BufferedTraceFollowsTheTimeoutLine) {
  // As when the alarm handler ends the run: its line first, then what the
  // run held in its buffered standard output. The first run is stuck in the
  // usage query; the next one leaves the filesystem the record names out of
  // the -p probe and stops at once where it measures it, its trace first and
  // the filesystem named last.
  hung_mount fs("statfs");
  REQUIRE_HUNG_MOUNT(fs);
  const std::string m = fs.path();
  const strings args = {"-vvv", "-t", "2", "-w", "10%", "-c", "5%", "-p", "MOUNT"};
  const std::string probe = "calling stat on " + m + "\n";
  const std::string trace = probe + "Thresholds(pct) for " + m + " warn: 10.000000 crit 5.000000\n" + probe;
  expect_cut_off(run_at(args, m), "CRITICAL - Plugin timed out\n" + trace, 2, 2);
  const test::run_result second = run_at(args, m);
  EXPECT_EQ(second.out, trace + "DISK CRITICAL - " + m + " is not responding: no answer for 2 s\n");
  EXPECT_EQ(second.exit_status, 2);
  EXPECT_LT(second.exit_seconds, 0.5) << "the run waited";
}

}  // namespace
}  // namespace volprobe::test
