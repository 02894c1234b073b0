// SPDX-License-Identifier: GPL-3.0-or-later
// Filesystems that never answer among enough others for the run to measure
// ahead from worker threads: the run ends where and as a run on one
// processor (which measures from its own thread only) ends, and as soon:
// a hung filesystem late in the list is reached in list order, an earlier
// failure ends the run at once although a worker is stuck behind it, and
// more hung filesystems than workers do not hold up the ones before them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <dirent.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "runtime/ordered_jobs.h"
#include "supervisor/cut_off.h"
#include "supervisor/hung_mount.h"
#include "support/counting_mount.h"
#include "support/run.h"
#include "support/sandbox.h"

namespace volprobe::test {
namespace {

using strings = std::vector<std::string>;
using ::testing::MatchesRegex;

// Enough filesystems for the run to start worker threads.
constexpr int tmpfs_count = 80;

class HungAmongMany : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!hung.skip_reason().empty()) GTEST_SKIP() << hung.skip_reason();
    VOLPROBE_REQUIRE_SANDBOX(sb);
    if (available_processors() < 2)
      GTEST_SKIP() << "one processor only: the run starts no threads";
  }

  // A counting filesystem listed after t<after>.
  struct counted {
    int after;
    const char* name;
    counting_fs_setup setup;
  };

  // Lists tmpfs mounts t00, t01 ...; after t<N> for each N in `hung_after`
  // the hung filesystem again (h0, h1 ...), and the `counted` ones.
  void make_table(const std::vector<int>& hung_after, const std::vector<counted>& others = {}) {
    std::string mtab;
    size_t hung_made = 0;
    for (int i = 0; i < tmpfs_count; ++i) {
      char rel[8];
      std::snprintf(rel, sizeof rel, "t%02d", i);
      VOLPROBE_SETUP(sb, sb.mount_tmpfs(rel, 1048576, 100));
      mtab += std::string("tmpfs @ROOT@/") + rel + " tmpfs rw 0 0\n";
      for (; hung_made < hung_after.size() && hung_after[hung_made] == i; ++hung_made) {
        const std::string rel_hung = "h" + std::to_string(hung_made);
        const std::string dir = sb.make_dir(rel_hung);
        VOLPROBE_SETUP(sb, dir);
        ASSERT_EQ(mount(hung.path().c_str(), dir.c_str(), nullptr, MS_BIND, nullptr), 0)
            << "bind " << dir;
        mtab += "hung @ROOT@/" + rel_hung + " fuse.hung rw 0 0\n";
      }
      for (const counted& c : others) {
        if (c.after != i) continue;
        const std::string dir = sb.make_dir(c.name);
        VOLPROBE_SETUP(sb, dir);
        VOLPROBE_SETUP(fuse, fuse.mount(dir, c.setup));
        mtab += c.setup.device + " @ROOT@/" + c.name + " fuse.counting rw 0 0\n";
      }
    }
    VOLPROBE_SETUP(sb, sb.set_mtab(mtab));
  }

  // A fresh run on `processors` processors (0: all): the record of the
  // runs before it, stuck on the hung filesystem, is forgotten first.
  run_result fresh_run(unsigned processors, const strings& args) {
    forget_record();
    return run_on(processors, args);
  }

  run_result run_on(unsigned processors, const strings& args) {
    processor_limit limit(processors);
    run_options options;
    options.kill_after_seconds = 15;
    return run_volprobe(args, options);
  }

  void forget_record() {
    if (DIR* d = opendir("/run/volprobe-root")) {
      while (const dirent* e = readdir(d))
        if (e->d_name[0] != '.') unlinkat(dirfd(d), e->d_name, 0);
      closedir(d);
    }
  }

  // Expects the parallel run to give the serial run's bytes and status.
  static void expect_same(const run_result& parallel, const run_result& serial) {
    EXPECT_EQ(parallel.out, serial.out);
    EXPECT_EQ(parallel.err, serial.err);
    EXPECT_EQ(parallel.exit_status, serial.exit_status);
  }

  // Declared first: its namespace is the one the sandbox enters its own in.
  hung_mount hung{"statfs"};
  sandbox sb;
  counting_mounts fuse;
};

const strings thresholds = {"-w", "10%", "-c", "5%"};
const counting_fs_setup failing_usage = {"failing", "counting", EIO, 25600};

strings with(const strings& options) {
  strings args = thresholds;
  args.insert(args.end(), options.begin(), options.end());
  return args;
}

TEST_F(HungAmongMany, LateHungFilesystemEndsTheRunInListOrder) {
  make_table({70});
  const std::string hung_line =
      "DISK CRITICAL - " + sb.path("h0") + " is not responding: no answer ";
  for (const strings& options : {strings{}, strings{"-vvv"}}) {
    const strings args = with({"-t", "10", "--query-timeout=1"});
    strings all = args;
    all.insert(all.end(), options.begin(), options.end());
    SCOPED_TRACE(options.empty() ? "plain" : "-vvv");
    run_result serial = fresh_run(1, all);
    EXPECT_THAT(serial.out, ::testing::EndsWith(hung_line + "within 1 s\n"));
    EXPECT_EQ(serial.exit_status, 2);
    expect_ends_at(serial, 1);
    run_result parallel = fresh_run(0, all);
    expect_same(parallel, serial);
    expect_ends_at(parallel, 1);
    // The record now names the stuck run's query: the next run ends there
    // at once, as a serial one does.
    run_result next = run_on(0, args);
    EXPECT_THAT(next.out, MatchesRegex(hung_line + "for [12] s\n"));
    EXPECT_EQ(next.exit_status, 2);
    EXPECT_LT(next.exit_seconds, 0.5) << "the next run waited";
  }
}

TEST_F(HungAmongMany, EarlierFailureEndsTheRunAtOnce) {
  // A worker is stuck on the hung filesystem while the run's thread comes
  // to the failing one: the process cannot end, the run's status stands.
  // Each run follows the record the ones before it left: the failure comes
  // first in list order whatever the record names after it.
  make_table({75}, {{40, "failing", failing_usage}});
  const std::string failed =
      "DISK CRITICAL - " + sb.path("failing") + " is not accessible: Input/output error\n";
  for (const strings& options : {strings{"-t", "3"}, strings{"-t", "10", "--query-timeout=1"}}) {
    SCOPED_TRACE(options.back());
    for (unsigned processors : {1u, 0u}) {
      SCOPED_TRACE(processors);
      run_result r = run_on(processors, with(options));
      EXPECT_TRUE(r.eof);
      EXPECT_EQ(r.out, failed);
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.exit_status, 2);
      EXPECT_LT(r.exit_seconds, 0.5) << "the run waited";
    }
  }
}

TEST_F(HungAmongMany, QueryAheadTimesOutWhenTheRunComesToIt) {
  // Two slow filesystems (1.5 s each) keep the run's thread busy for 3 s,
  // while a worker's query on the later hung one has had the 2 s of the
  // query timeout by then: a failure before the hung one still ends the run;
  // without it the run ends as it comes to the hung one, at once, as that
  // query began long before (a serial run only begins it then).
  counting_fs_setup slow;
  slow.statfs_delay_ms = 1500;
  make_table({75}, {{10, "slow1", slow}, {20, "slow2", slow}, {40, "failing", failing_usage}});
  const std::string failed =
      "DISK CRITICAL - " + sb.path("failing") + " is not accessible: Input/output error\n";
  const std::string hung_line =
      "DISK CRITICAL - " + sb.path("h0") + " is not responding: no answer within 2 s\n";
  struct timing_case {
    unsigned processors;
    strings options;
    std::string out;
    double seconds;
  };
  const timing_case cases[] = {
      {1, {}, failed, 3},
      {0, {}, failed, 3},
      {1, {"-x", "failing"}, hung_line, 5},
      {0, {"-x", "failing"}, hung_line, 3},
  };
  for (const timing_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.processors) + (c.options.empty() ? "" : " -x failing"));
    strings args = with({"-t", "10", "--query-timeout=2"});
    args.insert(args.end(), c.options.begin(), c.options.end());
    expect_cut_off(fresh_run(c.processors, args), c.out, 2, c.seconds);
  }
}

TEST_F(HungAmongMany, MoreHungFilesystemsThanWorkers) {
  // Every worker ends up stuck on one of them; the run's thread measures
  // the filesystems before them itself and comes to the first.
  make_table({60, 61, 62, 63, 64, 65});
  struct timing_case {
    strings options;
    std::string out;
    double seconds;
  };
  const timing_case cases[] = {
      {{"-t", "10", "--query-timeout=1"},
       "DISK CRITICAL - " + sb.path("h0") + " is not responding: no answer within 1 s\n", 1},
      {{"-t", "2"}, "CRITICAL - Plugin timed out\n", 2},
  };
  for (const timing_case& c : cases) {
    SCOPED_TRACE(c.options.back());
    run_result serial = fresh_run(1, with(c.options));
    expect_cut_off(serial, c.out, 2, c.seconds);
    run_result parallel = fresh_run(0, with(c.options));
    expect_cut_off(parallel, c.out, 2, c.seconds);
  }
}

}  // namespace
}  // namespace volprobe::test
