// SPDX-License-Identifier: GPL-3.0-or-later
// Measuring from several threads: a run on every processor writes the bytes
// and exit status of a run on one processor (which measures from its own
// thread only), failing, remote and filtered filesystems included; and the
// filesystems a run leaves out are never asked, the ones it measures are
// asked once.
#include <gtest/gtest.h>
#include <sched.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "support/counting_mount.h"
#include "support/run.h"
#include "support/sandbox.h"

namespace volprobe::test {
namespace {

// Enough filesystems for the run to start its threads.
constexpr int tmpfs_count = 80;

// The counting filesystems among the tmpfs mounts: the position they follow,
// their name and how they present themselves.
struct counted {
  int after;
  const char* name;
  counting_fs_setup setup;
};

const std::vector<counted>& counted_mounts() {
  static const std::vector<counted> mounts = {
      {5, "local1", {}},
      {15, "remote", {"server:/export", "counting", 0, 25600}},
      {25, "dev_excluded", {"skipdev", "counting", 0, 25600}},
      {35, "type_excluded", {"counting", "skiptype", 0, 25600}},
      {45, "ignored", {}},
      {50, "local2", {}},
      {55, "failing", {"failing", "counting", EIO, 25600}},
      {65, "failing_later", {"failing", "counting", ENOSPC, 25600}},
      {75, "local3", {}},
  };
  return mounts;
}

class parallel_measuring : public ::testing::Test {
 protected:
  void SetUp() override {
    VOLPROBE_REQUIRE_SANDBOX(sb);
    // The table lists these mounts only, in this order.
    std::string mtab;
    size_t next = 0;
    for (int i = 0; i < tmpfs_count; ++i) {
      char rel[16];
      std::snprintf(rel, sizeof rel, "t%02d", i);
      VOLPROBE_SETUP(sb, sb.mount_tmpfs(rel, (1 + i % 7) * 1048576, 100 + i));
      mtab += std::string("tmpfs @ROOT@/") + rel + " tmpfs rw 0 0\n";
      const auto& c = counted_mounts();
      for (; next < c.size() && c[next].after == i; ++next) {
        std::string dir = sb.make_dir(c[next].name);
        VOLPROBE_SETUP(sb, dir);
        VOLPROBE_SETUP(fuse, fuse.mount(dir, c[next].setup));
        mtab += c[next].setup.device + " @ROOT@/" + c[next].name + " fuse." +
                c[next].setup.subtype + " rw 0 0\n";
      }
    }
    VOLPROBE_SETUP(sb, sb.set_mtab(mtab));
  }

  // Runs the program on `processors` processors (0: all this test may use).
  run_result run_on(unsigned processors, std::vector<std::string> args) {
    for (std::string& a : args) a = sb.expand(a);
    processor_limit limit(processors);
    return run_volprobe(args);
  }

  // The attribute (stat) and usage (statfs) queries made of each counting
  // filesystem so far.
  using query_counts = std::map<std::string, std::pair<int, int>>;
  query_counts queries() const {
    query_counts n;
    for (const counted& c : counted_mounts())
      n[c.name] = {fuse.attribute_queries(sb.path(c.name)), fuse.usage_queries(sb.path(c.name))};
    return n;
  }

  sandbox sb;
  counting_mounts fuse;
};

TEST_F(parallel_measuring, SameBytesAsOneThread) {
  cpu_set_t mine;
  sched_getaffinity(0, sizeof mine, &mine);
  if (CPU_COUNT(&mine) < 2) GTEST_SKIP() << "one processor only: the run starts no threads";
  const std::vector<std::string> thr = {"-w", "10%", "-c", "5%"};
  const std::vector<std::vector<std::string>> option_sets = {
      {},
      {"-l"},
      {"-l", "-L"},
      {"-x", "skipdev", "-X", "fuse.skiptype", "-A", "-i", "ignored"},
      {"-N", "tmpfs"},
      {"-e"},
      {"-H"},
      {"-M", "-n"},
      {"-g", "all"},
      {"-A", "-I", "IGNORED"},
      {"-r", "t[0-6]"},
      {"-vvv"},
  };
  for (const auto& set : option_sets) {
    for (bool with_failing : {true, false}) {
      std::vector<std::string> args = thr;
      args.insert(args.end(), set.begin(), set.end());
      if (!with_failing) args.insert(args.end(), {"-x", "failing"});
      run_result serial = run_on(1, args);
      run_result parallel = run_on(0, args);
      std::string what;
      for (const std::string& a : args) what += " " + a;
      EXPECT_EQ(parallel.out, serial.out) << what;
      EXPECT_EQ(parallel.err, serial.err) << what;
      EXPECT_EQ(parallel.exit_status, serial.exit_status) << what;
      if (with_failing && set.empty()) {
        EXPECT_EQ(serial.out, "DISK CRITICAL - " + sb.path("failing") +
                                  " is not accessible: Input/output error\n")
            << serial;
      }
    }
  }
}

TEST_F(parallel_measuring, LeftOutFilesystemsAreNeverAskedMeasuredOnesOnce) {
  struct Case {
    std::vector<std::string> args;
    // {stat, statfs} made by the run, in the order of counted_mounts().
    std::vector<std::pair<int, int>> expected;
  };
  const std::vector<Case> cases = {
      {{"-l", "-x", "skipdev", "-X", "fuse.skiptype", "-A", "-i", "ignored", "-x", "failing"},
       {{1, 1}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {1, 1}, {0, 0}, {0, 0}, {1, 1}}},
      // Under -L a remote filesystem is probed with a stat only.
      {{"-l", "-L", "-N", "fuse.counting", "-x", "failing"},
       {{1, 1}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {1, 1}, {0, 0}, {0, 0}, {1, 1}}},
      {{"-x", "failing"},
       {{1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}, {0, 0}, {0, 0}, {1, 1}}},
      // A group's members, the remote one under -l included, each once.
      {{"-l", "-g", "G", "-r", "/(local[0-9]|remote)$"},
       {{1, 1}, {1, 1}, {0, 0}, {0, 0}, {0, 0}, {1, 1}, {0, 0}, {0, 0}, {1, 1}}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-w", "10%", "-c", "5%"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    query_counts before = queries();
    run_result r = run_on(0, args);
    EXPECT_EQ(r.exit_status, 0) << r;
    query_counts expected, made = queries();
    for (size_t i = 0; i < counted_mounts().size(); ++i) {
      const std::string name = counted_mounts()[i].name;
      expected[name] = c.expected[i];
      made[name].first -= before[name].first;
      made[name].second -= before[name].second;
    }
    std::string what;
    for (const std::string& a : args) what += " " + a;
    EXPECT_EQ(made, expected) << what;
  }
}

}  // namespace
}  // namespace volprobe::test
