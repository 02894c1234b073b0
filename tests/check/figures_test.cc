// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cstdint>
#include <cerrno>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "check/check.h"
#include "check/disk_state.h"
#include "check/figures.h"
#include "check/measure.h"
#include "support/exit_capture.h"

namespace volprobe {
namespace {

// Checks the arithmetic that turns raw filesystem usage into reported figures, using literal
// numbers so that the results don't depend on the machine's disks. Records built by usage() pass
// through figures_of_usage, which makes the blocks, units and bytes, and then through
// with_percentages, which fills in the percentages. Sums come next, by disk_figures::add and by
// group_figures, which takes its measurements from a callback and so can run on prepared outcomes.
// The last tests call stat_path on real paths and check how a missing one ends the run.
struct percent_case {
  uint64_t value, total;
  double expected;
};

TEST(CalculatePercent, RoundsUpToHundredthsOnBothPaths) {
  // Times 10000, the hundredths of a percent in a whole, this is 18446744073709550000 and still
  // fits in 64 bits; one more would overflow. The cases pin rounding up, not to nearest: 1 of 3 is
  // 33.333 and gives 33.34.
  const uint64_t big = 1844674407370955;  // largest value of the integer path
  const percent_case cases[] = {
      {1, 3, 33.34},
      {2, 3, 66.67},
      {0, 7, 0},
      {7, 7, 100},
      {5, 0, -1},
      {big, big, 100},
      {big, 3 * big, 33.34},
      {big + 1, 2 * (big + 1), 50},                      // double path, whole
      {2000000000000000, 3000000000000000, 66.67},       // double path, rounded up
      {1000000000000000000, 3000000000000000000, 33.34},
      {UINT64_MAX, UINT64_MAX, 100},
      {UINT64_MAX, 0, -1},
  };
  for (const percent_case& c : cases)
    EXPECT_DOUBLE_EQ(calculate_percent(c.value, c.total), c.expected)
        << c.value << " of " << c.total;
}

struct path_stats_case {
  const char* what;
  fs_usage fsu;
  uint64_t mult;
  bool ignore_reserved;
  uint64_t available, used, total_blocks, used_units, free_units, total_units;
};

// Reserved blocks are the difference between free and avail: 1000, 400, 300 means 600 used, 400
// free and 100 of those reserved. FillsCountsAndTruncatedUnits expects the inode defaults 50 and
// 20 as literals, so they have to change together.
fs_usage usage(uint64_t bs, uint64_t blocks, uint64_t free, uint64_t avail, uint64_t files = 50,
               uint64_t free_files = 20) {
  fs_usage f;
  f.fsu_blocksize = bs;
  f.fsu_blocks = blocks;
  f.fsu_free_blocks = free;
  f.fsu_avail_blocks = avail;
  f.fsu_files = files;
  f.fsu_free_files = free_files;
  return f;
}

// An available count above the free count becomes 0: both 500 against 400 free and UINT64_MAX,
// which is -1 stored unsigned. Free units follow the available blocks, 300 * 4096 / 1024 = 1200,
// not the 400 free ones. Ignoring the reserve makes the total used plus available, 600 + 300 = 900
// blocks or 3600 units.
TEST(FiguresOfUsage, FillsCountsAndTruncatedUnits) {
  const path_stats_case cases[] = {
      {"plain", usage(4096, 1000, 400, 300), 1024, false, 300, 600, 1000, 2400, 1200, 4000},
      {"available above free", usage(4096, 1000, 400, 500), 1024, false, 0, 600, 1000, 2400,
       0, 4000},
      {"negative available", usage(4096, 1000, 400, UINT64_MAX), 1024, false, 0, 600, 1000,
       2400, 0, 4000},
      {"ignore reserved", usage(4096, 1000, 400, 300), 1024, true, 300, 600, 900, 2400, 1200,
       3600},
  };
  for (const path_stats_case& c : cases) {
    check_options o;
    o.output_unit = {"", c.mult};
    o.freespace_ignore_reserved = c.ignore_reserved;
    const disk_figures p = figures_of_usage(o, c.fsu);
    EXPECT_EQ(p.free_blocks, 400u) << c.what;
    EXPECT_EQ(p.available_blocks, c.available) << c.what;
    EXPECT_EQ(p.used_blocks, c.used) << c.what;
    EXPECT_EQ(p.total_blocks, c.total_blocks) << c.what;
    EXPECT_EQ(p.used_units, c.used_units) << c.what;
    EXPECT_EQ(p.free_units, c.free_units) << c.what;
    EXPECT_EQ(p.total_units, c.total_units) << c.what;
    EXPECT_EQ(p.total_inodes, 50u);
    EXPECT_EQ(p.free_inodes, 20u);
    EXPECT_EQ(p.free_pct, -1.0) << "percentages are left to with_percentages";
  }
}

// Each unit figure is cut on its own, so they need not add up: used is 4000000 - 1992294 = 2007706
// bytes, cut to 1 MiB, and 1 + 1 falls short of the total of 3.
TEST(FiguresOfUsage, TruncatesUnitFiguresButNotBytes) {
  check_options o;  // MiB
  // 1.9 MiB free, 1.91 MiB used, 3.81 MiB in all
  const disk_figures p = figures_of_usage(o, usage(1, 4000000, 1992294, 1992294));
  EXPECT_EQ(p.free_units, 1u);
  EXPECT_EQ(p.used_units, 1u);
  EXPECT_EQ(p.total_units, 3u);
  // The bytes stay as they are, for the sizes the -H table shows.
  EXPECT_EQ(p.free_bytes, 1992294u);
  EXPECT_EQ(p.total_bytes, 4000000u);
}

struct pct_case {
  const char* what;
  uint64_t blocks, free, avail, files, free_files;
  double used_pct, free_pct, used_inodes_pct, free_inodes_pct;
};

// The base is used plus available, so reserved blocks drop out: 600 / (600 + 300) rounds up to
// 66.67, and free is the rest to 100, 33.33. An empty base gives -1 used and therefore 101 free.
// In the last row the available count is cleared to 0, leaving 1 used block of 1, or 100 percent.
TEST(WithPercentages, OverUsedPlusAvailable) {
  const pct_case cases[] = {
      {"reserved blocks do not count", 1000, 400, 300, 100, 25, 66.67, 33.33, 75, 25},
      {"no inode figures", 1000, 400, 300, 0, 0, 66.67, 33.33, -1, 101},
      {"all free blocks reserved, none used", 1000, 1000, 0, 10, 10, -1, 101, 0, 100},
      {"available above free", 1000, 999, 2000, 10, 5, 100, 0, 50, 50},
  };
  for (const pct_case& c : cases) {
    // Ignoring the reserve changes the total blocks but not this base, so both settings must give
    // the same percentages.
    for (bool ignore_reserved : {false, true}) {
      check_options o;
      o.freespace_ignore_reserved = ignore_reserved;
      const disk_figures p = with_percentages(
          figures_of_usage(o, usage(4096, c.blocks, c.free, c.avail, c.files, c.free_files)));
      EXPECT_DOUBLE_EQ(p.used_pct, c.used_pct) << c.what;
      EXPECT_DOUBLE_EQ(p.free_pct, c.free_pct) << c.what;
      EXPECT_DOUBLE_EQ(p.used_inodes_pct, c.used_inodes_pct) << c.what;
      EXPECT_DOUBLE_EQ(p.free_inodes_pct, c.free_inodes_pct) << c.what;
    }
  }
}

TEST(DiskFigures, AddSumsCountsAndUnitsButNotPercentages) {
  check_options o;
  o.output_unit = *unit_named("KiB");
  disk_figures sum;
  sum.add(figures_of_usage(o, usage(4096, 1000, 400, 300)));
  sum.add(figures_of_usage(o, usage(1024, 100, 50, 50, 10, 5)));
  EXPECT_EQ(sum.total_blocks, 1100u);
  EXPECT_EQ(sum.available_blocks, 350u);
  EXPECT_EQ(sum.free_blocks, 450u);
  EXPECT_EQ(sum.used_blocks, 650u);
  EXPECT_EQ(sum.used_units, 2400u + 50);
  EXPECT_EQ(sum.free_units, 1200u + 50);
  EXPECT_EQ(sum.total_units, 4000u + 100);
  // Bytes are counted from the available blocks, 300 and 50, not from the 400 and 50 free ones,
  // and each filesystem keeps its own block size.
  EXPECT_EQ(sum.free_bytes, 300u * 4096 + 50 * 1024);
  EXPECT_EQ(sum.total_bytes, 1000u * 4096 + 100 * 1024);
  EXPECT_EQ(sum.total_inodes, 60u);
  EXPECT_EQ(sum.free_inodes, 25u);
  EXPECT_EQ(sum.used_pct, -1.0);
}

// A path list a(G) b c(G) on three entries, with the outcome of measuring
// each at hand: the group's figures need no filesystem.
struct group_fixture {
  check_options o;
  mount_entry entry_a{"/dev/a", "/a", "ext4"};
  mount_entry entry_b{"/dev/b", "/b", "ext4"};
  mount_entry entry_c{"/dev/c", "/c", "ext4"};
  path_parameter* a;
  path_parameter* b;
  path_parameter* c;
  // Keyed by the record's address, so the records in the list must stay where they are once put()
  // has stored an outcome.
  std::map<const path_parameter*, measurement> outcomes;
  const std::string group = "G";

  group_fixture() {
    a = &o.paths.add("/a");
    b = &o.paths.add("/b/x");
    c = &o.paths.add("/c");
    a->group = c->group = &group;
    a->best_match = &entry_a;
    b->best_match = &entry_b;
    c->best_match = &entry_c;
    o.output_unit = *unit_named("KiB");
    put(*a, usage(4096, 1000, 400, 300, 100, 40));
    put(*b, usage(4096, 7, 7, 7, 7, 7));
    put(*c, usage(1024, 2048, 1024, 1024, 10, 5));
  }
  void put(const path_parameter& p, const fs_usage& u) {
    measurement m;
    m.usage_queried = true;
    m.usage = u;
    outcomes[&p] = m;
  }
  disk_figures sums() {
    const group_member members[] = {{a, 0}, {c, 2}};
    return group_figures(o, *a, members, o.paths.size(),
                         [&](const path_parameter& p) -> const measurement& {
                           return outcomes.at(&p);
                         });
  }
};

TEST(GroupFigures, SumsEveryMemberOnce) {
  group_fixture g;
  const disk_figures f = g.sums();
  EXPECT_EQ(f.total_blocks, 1000u + 2048);
  EXPECT_EQ(f.used_blocks, 600u + 1024);
  EXPECT_EQ(f.total_units, 4000u + 2048);
  EXPECT_EQ(f.free_units, 1200u + 1024);
  EXPECT_EQ(f.total_inodes, 110u);
  EXPECT_EQ(f.free_inodes, 45u);
}

// A "now has" line appears for each of the three list positions. At b nothing is added, so the
// sums of /a are repeated, still with block size 4096; after /c the total is 4000 + 2048 = 6048.
TEST(GroupFigures, TraceLinesFollowTheWholeList) {
  group_fixture g;
  g.o.verbose = 3;
  g.o.trace = true;
  test::output_capture out;
  g.sums();
  EXPECT_EQ(out.take(),
            "Group G: adding 300 blocks sized 4096, (/a) used_units=2400 free_units=1200 "
            "total_units=4000 fsu_blocksize=4096 mult=1024\n"
            "Group G now has: used_units=2400 free_units=1200 total_units=4000 "
            "fsu_blocksize=4096 mult=1024\n"
            "Group G now has: used_units=2400 free_units=1200 total_units=4000 "
            "fsu_blocksize=4096 mult=1024\n"
            "Group G: adding 1024 blocks sized 1024, (/c) used_units=1024 free_units=1024 "
            "total_units=2048 fsu_blocksize=1024 mult=1024\n"
            "Group G now has: used_units=3424 free_units=2224 total_units=6048 "
            "fsu_blocksize=1024 mult=1024\n");
}

TEST(GroupFiguresDeathTest, AFailingMemberEndsCritical) {
  for (bool human : {false, true}) {
    group_fixture g;
    g.o.human_output = human;
    measurement failed;
    failed.usage_error = ENOENT;
    // The usage query of /c fails while /a has good figures: a partial sum must not be reported,
    // so the run exits with 2. Human output drops the status prefix.
    g.outcomes[g.c] = failed;
    EXPECT_EXIT_STDOUT(g.sums(), 2,
                       std::string(human ? "" : "DISK CRITICAL - ") +
                           "/c is not accessible: No such file or directory\n");
  }
}

TEST(StatPathDeathTest, InaccessiblePathEndsCritical) {
  check_options o;
  path_parameter p("/nonexistent-volprobe-path");
  EXPECT_EXIT_STDOUT(stat_path(o, false, p), 2,
                     "DISK CRITICAL - /nonexistent-volprobe-path is not accessible: No such "
                     "file or directory\n");
  EXPECT_EXIT_STDOUT(stat_path(o, true, p), 2,
                     "calling stat on /nonexistent-volprobe-path\n"
                     "stat failed on /nonexistent-volprobe-path\n"
                     "DISK CRITICAL - /nonexistent-volprobe-path is not accessible: No such "
                     "file or directory\n");
  o.human_output = true;
  EXPECT_EXIT_STDOUT(stat_path(o, false, p), 2,
                     "/nonexistent-volprobe-path is not accessible: No such file or "
                     "directory\n");
}

TEST(StatPath, AccessiblePathReturns) {
  check_options o;
  // The return value is not looked at: a failing stat would end the process, so reaching the next
  // line is the result.
  stat_path(o, false, path_parameter("/"));
  SUCCEED();
}

}  // namespace
}  // namespace volprobe
