// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "check/check_internal.h"
#include "check/exit_capture.h"

namespace volprobe {
namespace {

struct percent_case {
  uint64_t value, total;
  double expected;
};

TEST(CalculatePercent, RoundsUpToHundredthsOnBothPaths) {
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

TEST(GetPathStats, FillsCountsAndTruncatedUnits) {
  auto usage = [](uint64_t bs, uint64_t blocks, uint64_t free, uint64_t avail) {
    fs_usage f;
    f.fsu_blocksize = bs;
    f.fsu_blocks = blocks;
    f.fsu_free_blocks = free;
    f.fsu_avail_blocks = avail;
    f.fsu_files = 50;
    f.fsu_free_files = 20;
    return f;
  };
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
    check_settings s;
    s.mult = c.mult;
    s.freespace_ignore_reserved = c.ignore_reserved;
    mount_entry entry;
    entry.mount_dir = "/data";
    path_parameter p;
    p.best_match = &entry;
    get_path_stats(s, p, c.fsu);
    EXPECT_EQ(p.free_blocks, 400u) << c.what;
    EXPECT_EQ(p.available_blocks, c.available) << c.what;
    EXPECT_EQ(p.used_blocks, c.used) << c.what;
    EXPECT_EQ(p.total_blocks, c.total_blocks) << c.what;
    EXPECT_EQ(p.used_units, c.used_units) << c.what;
    EXPECT_EQ(p.free_units, c.free_units) << c.what;
    EXPECT_EQ(p.total_units, c.total_units) << c.what;
    EXPECT_EQ(p.total_inodes, 50u);
    EXPECT_EQ(p.free_inodes, 20u);
    EXPECT_EQ(p.free_pct, -1.0) << "percentages are left to get_stats";
    EXPECT_EQ(mp_seen_name(s.seen_list, "/data"), 1);
  }
}

TEST(GetPathStats, TruncatesUnitFigures) {
  check_settings s;  // MiB
  mount_entry entry;
  entry.mount_dir = "/data";
  path_parameter p;
  p.best_match = &entry;
  fs_usage f;
  f.fsu_blocksize = 1;
  f.fsu_blocks = 4000000;
  f.fsu_free_blocks = 1992294;   // 1.9 MiB
  f.fsu_avail_blocks = 1992294;
  get_path_stats(s, p, f);
  EXPECT_EQ(p.free_units, 1u);
  EXPECT_EQ(p.used_units, 1u);   // 1.91 MiB
  EXPECT_EQ(p.total_units, 3u);  // 3.81 MiB
}

struct pct_case {
  const char* what;
  uint64_t blocks, free, avail, files, free_files;
  double used_pct, free_pct, used_inodes_pct, free_inodes_pct;
};

TEST(GetStats, PercentagesOverUsedPlusAvailable) {
  const pct_case cases[] = {
      {"reserved blocks do not count", 1000, 400, 300, 100, 25, 66.67, 33.33, 75, 25},
      {"no inode figures", 1000, 400, 300, 0, 0, 66.67, 33.33, -1, 101},
      {"all free blocks reserved, none used", 1000, 1000, 0, 10, 10, -1, 101, 0, 100},
      {"available above free", 1000, 999, 2000, 10, 5, 100, 0, 50, 50},
  };
  for (const pct_case& c : cases) {
    for (bool ignore_reserved : {false, true}) {
      check_settings s;
      s.freespace_ignore_reserved = ignore_reserved;
      mount_entry entry;
      entry.mount_dir = "/x";
      path_parameter p;
      p.best_match = &entry;
      fs_usage f;
      f.fsu_blocksize = 4096;
      f.fsu_blocks = c.blocks;
      f.fsu_free_blocks = c.free;
      f.fsu_avail_blocks = c.avail;
      f.fsu_files = c.files;
      f.fsu_free_files = c.free_files;
      get_stats(s, p, f);
      EXPECT_DOUBLE_EQ(p.used_pct, c.used_pct) << c.what;
      EXPECT_DOUBLE_EQ(p.free_pct, c.free_pct) << c.what;
      EXPECT_DOUBLE_EQ(p.used_inodes_pct, c.used_inodes_pct) << c.what;
      EXPECT_DOUBLE_EQ(p.free_inodes_pct, c.free_inodes_pct) << c.what;
    }
  }
}

// A path list a(G) b c(G) whose members all lie on the root filesystem; the
// sizes of a filesystem do not change while the test runs.
struct group_fixture {
  check_settings s;
  mount_entry root_a{"/dev/root", "/", "ext4"};
  mount_entry root_b{"/dev/root", "/", "ext4"};
  mount_entry root_c{"/dev/root", "/", "ext4"};
  path_parameter* a;
  path_parameter* b;
  path_parameter* c;

  group_fixture() {
    a = &mp_add_parameter(s.paths, "/");
    b = &mp_add_parameter(s.paths, "/tmp");
    c = &mp_add_parameter(s.paths, "/usr");
    a->group = c->group = "G";
    a->best_match = &root_a;
    b->best_match = &root_b;
    c->best_match = &root_c;
  }
};

TEST(GetStats, GroupSumsEveryMemberOnceUnderItsName) {
  fs_usage root;
  ASSERT_EQ(get_fs_usage("/", "/dev/root", root), 0);
  for (bool indexed : {false, true}) {
    group_fixture g;
    group_index index = build_group_index(g.s.paths);
    get_stats(g.s, *g.a, fs_usage{}, indexed ? &index : nullptr);
    EXPECT_EQ(g.a->total_blocks, 2 * root.fsu_blocks) << indexed;
    EXPECT_EQ(g.a->total_inodes, 2 * root.fsu_files);
    EXPECT_EQ(g.a->total_units, 2 * g.c->total_units);
    EXPECT_EQ(g.c->total_blocks, root.fsu_blocks) << "a member keeps its own figures";
    EXPECT_EQ(g.b->total_blocks, 0u) << "not a member";
    EXPECT_EQ(g.root_a.device, "G");
    EXPECT_EQ(g.root_a.mount_dir, "G");
    EXPECT_EQ(g.root_c.mount_dir, "/");
    EXPECT_EQ(mp_seen_name(g.s.seen_list, "/"), 1);
    EXPECT_GE(g.a->used_pct, 0);
    EXPECT_DOUBLE_EQ(g.a->free_pct, 100 - g.a->used_pct);
  }
}

TEST(GetStats, GroupOfOneHasThatMembersFigures) {
  group_fixture g;
  g.c->group.reset();
  get_stats(g.s, *g.a, fs_usage{});
  fs_usage root;
  ASSERT_EQ(get_fs_usage("/", "/dev/root", root), 0);
  get_stats(g.s, *g.c, root);  // measured alone, for comparison
  EXPECT_EQ(g.a->total_blocks, g.c->total_blocks);
  EXPECT_EQ(g.a->total_units, g.c->total_units);
  EXPECT_EQ(g.a->total_inodes, g.c->total_inodes);
  EXPECT_EQ(g.root_a.mount_dir, "G");
}

TEST(StatPathDeathTest, InaccessiblePathEndsCritical) {
  check_settings s;
  path_parameter p;
  p.name = "/nonexistent-volprobe-path";
  EXPECT_EXIT_STDOUT(stat_path(s, p), 2,
                     "DISK CRITICAL - /nonexistent-volprobe-path is not accessible: No such "
                     "file or directory\n");
  s.verbose = 3;
  EXPECT_EXIT_STDOUT(stat_path(s, p), 2,
                     "calling stat on /nonexistent-volprobe-path\n"
                     "stat failed on /nonexistent-volprobe-path\n"
                     "DISK CRITICAL - /nonexistent-volprobe-path is not accessible: No such "
                     "file or directory\n");
  s.verbose = 0;
  s.human_output = true;
  EXPECT_EXIT_STDOUT(stat_path(s, p), 2,
                     "/nonexistent-volprobe-path is not accessible: No such file or "
                     "directory\n");
}

TEST(StatPath, AccessiblePathReturns) {
  check_settings s;
  path_parameter p;
  p.name = "/";
  stat_path(s, p);
  SUCCEED();
}

TEST(GetStatsDeathTest, FailedUsageQueryOfMemberEndsCritical) {
  group_fixture g;
  g.root_c.mount_dir = "/nonexistent-volprobe-mount";
  EXPECT_EXIT_STDOUT(get_stats(g.s, *g.a, fs_usage{}), 2,
                     "DISK CRITICAL - /usr is not accessible: No such file or directory\n");
  g.s.human_output = true;
  EXPECT_EXIT_STDOUT(get_stats(g.s, *g.a, fs_usage{}), 2,
                     "/usr is not accessible: No such file or directory\n");
}

TEST(GetStats, GroupTraceLines) {
  group_fixture g;
  g.s.verbose = 3;
  g.s.mult = 1;
  ::testing::internal::CaptureStdout();
  get_stats(g.s, *g.a, fs_usage{});
  std::string out = ::testing::internal::GetCapturedStdout();
  // Per entry of the list: the members' adding lines and a running total.
  EXPECT_EQ(out.find("calling stat on /\nGroup G: adding "), 0u) << out;
  size_t totals = 0;
  for (size_t at = out.find("Group G now has: "); at != std::string::npos;
       at = out.find("Group G now has: ", at + 1))
    ++totals;
  EXPECT_EQ(totals, 3u) << out;
  EXPECT_NE(out.find("calling stat on /usr\nGroup G: adding "), std::string::npos) << out;
  EXPECT_NE(out.find(" mult=1\n"), std::string::npos);
}

}  // namespace
}  // namespace volprobe
