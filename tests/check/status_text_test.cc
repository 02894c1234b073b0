// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "check/check.h"
#include "check/status_text.h"

namespace volprobe {
namespace {

using text = std::optional<std::string>;

// A measured disk /var on /dev/sdb1: 10000 MiB, 4000 used, 5500 free,
// 8.45% of its 1000 inodes used.
struct disk_fixture {
  // The record points at `entry` and at the set held by `set_`, so the fixture is used in place: a
  // copy would still point into the original.
  check_options s;
  mount_entry entry{"/dev/sdb1", "/var", "ext4"};
  path_parameter p{"/var"};
  std::shared_ptr<const threshold_set> set_;  // the thresholds `p` views
  disk_figures f;

  disk_fixture() {
    s.output_unit = *unit_named("MiB");
    p.best_match = &entry;
    // Used and free add up to 9500, not 10000, and the percentages are shares of that sum: 4000 /
    // 9500 is 42.11% and 5500 / 9500 is 57.89%.
    f.total_units = 10000;
    f.used_units = 4000;
    f.free_units = 5500;
    f.used_pct = 42.11;
    f.free_pct = 57.89;
    f.total_inodes = 1000;
    f.free_inodes = 900;
    // The inode percentages do not follow from 900 free of 1000, so expected output shows which
    // entries come from the percentages (8%) and which from the counts (100 used).
    f.used_inodes_pct = 8.45;
    f.free_inodes_pct = 91.55;
  }

  // The record's thresholds from the free-space and inode texts.
  void limits(text warn_units, text crit_units, text warn_pct, text crit_pct,
              text warn_inodes = {}, text crit_inodes = {}) {
    // The ranges of a warning and a critical text, each kept with its text.
    auto of = [](const text& warn, const text& crit) {
      // An absent text gives an absent range, and the parser is called only for a text that is
      // there.
      return thresholds{warn ? parse_range_string(*warn) : std::nullopt,
                        crit ? parse_range_string(*crit) : std::nullopt, warn, crit};
    };
    auto set = std::make_shared<threshold_set>();
    (*set)[threshold_kind::freespace_units] = of(warn_units, crit_units);
    (*set)[threshold_kind::freespace_percent] = of(warn_pct, crit_pct);
    (*set)[threshold_kind::freeinodes_percent] = of(warn_inodes, crit_inodes);
    // `p.limits` is a plain pointer, so the set is first stored in `set_`, which keeps it alive. A
    // second call releases the earlier set and points the record at the new one.
    p.limits = (set_ = std::move(set)).get();
  }

  std::string perf() {
    std::string out;
    append_disk_perfdata(out, s, p, f);
    return out;
  }
  std::string disk_text(plugin_state state) {
    std::string out;
    append_disk_text(out, s, p, f, state);
    return out;
  }
};

struct level_case {
  const char* what;
  text warn_units, crit_units, warn_pct, crit_pct;
  const char* expected;
};

// A free-space threshold is printed as the used space at which it is reached: 10% of 10000 is
// 1000, giving 9000. With both kinds set, the smaller level wins: 2000 units give 8000, below the
// 9000 from 10%. For "@15000" alone the level stays -5000, but with a percentage present its sign
// is dropped and 5000 is printed.
TEST(DiskPerfdata, FreeSpaceThresholdsBecomeUsedSpaceLevels) {
  const level_case cases[] = {
      {"no thresholds", {}, {}, {}, {}, " /var=4000MiB;;;0;10000"},
      {"percentages", {}, {}, "@10%", "@5%", " /var=4000MiB;9000;9500;0;10000"},
      {"warning percentage only", {}, {}, "@10%", {}, " /var=4000MiB;9000;;0;10000"},
      {"units", "@1000", "@500", {}, {}, " /var=4000MiB;9000;9500;0;10000"},
      {"units above the size stay negative", "@15000", {}, {}, {},
       " /var=4000MiB;-5000;;0;10000"},
      {"the smaller level wins", "@2000", "@200", "@10%", "@5%",
       " /var=4000MiB;8000;9500;0;10000"},
      {"a negative level with a percentage is made absolute", "@15000", {}, "@10%", {},
       " /var=4000MiB;5000;;0;10000"},
      {"a percentage above 100", {}, {}, "@150%", {}, " /var=4000MiB;5000;;0;10000"},
      {"fractional levels truncate", {}, {}, "@33.333%", {}, " /var=4000MiB;6666;;0;10000"},
  };
  for (const level_case& c : cases) {
    disk_fixture d;
    d.limits(c.warn_units, c.crit_units, c.warn_pct, c.crit_pct);
    EXPECT_EQ(d.perf(), c.expected) << c.what;
  }
}

TEST(DiskPerfdata, InodeEntries) {
  disk_fixture d;
  d.s.inode_perfdata = true;
  // The critical text has a fraction to show that levels are cut to whole numbers: 10.9 is printed
  // as 10.
  d.limits({}, {}, {}, {}, "@20", "@10.9");
  EXPECT_EQ(d.perf(),
            " /var=4000MiB;;;0;10000 /var_inode_percent=8%;20;10;0;100"
            " /var_inode_used=100;;;0;1000 /var_inode_free=900;;;0;1000");
  d.p.limits = no_thresholds().get();
  // A file system that reports no inodes: the counts are printed as 0 and the percentage of -1
  // goes out unchanged.
  d.f.total_inodes = d.f.free_inodes = 0;
  d.f.used_inodes_pct = -1;
  EXPECT_EQ(d.perf(),
            " /var=4000MiB;;;0;10000 /var_inode_percent=-1%;;;0;100"
            " /var_inode_used=0;;;0;0 /var_inode_free=0;;;0;0");
}

TEST(DiskPerfdata, LabelByDeviceOrForMountPointNone) {
  disk_fixture d;
  d.s.label_by_device = true;
  EXPECT_EQ(d.perf(), " /dev/sdb1=4000MiB;;;0;10000");
  EXPECT_EQ(d.disk_text(STATE_OK), " /dev/sdb1 5500 MiB (57.89% inode=92%);");
  disk_fixture none;
  // A mount point called "none" says nothing useful, so the device is used as the label even
  // though labelling by device was not asked for.
  none.entry.mount_dir = "none";
  EXPECT_EQ(disk_label(none.s, none.p), "/dev/sdb1");
}

// The group name takes precedence over the mount point and the device alike, in the performance
// data and in the text.
TEST(DiskPerfdata, AGroupIsLabelledWithItsName) {
  for (bool by_device : {false, true}) {
    disk_fixture d;
    d.s.label_by_device = by_device;
    const std::string group = "data";
    // The record only points to the name, so the string has to outlive the calls below.
    d.p.group = &group;
    EXPECT_EQ(d.perf(), " data=4000MiB;;;0;10000");
    EXPECT_EQ(d.disk_text(STATE_OK), " data 5500 MiB (57.89% inode=92%);");
    EXPECT_EQ(d.entry.mount_dir, "/var") << "the entry is not touched";
  }
}

struct text_case {
  const char* what;
  plugin_state state;
  int verbose;
  bool errors_only, newlines, no_inodes;
  const char* expected;
};

// The state and brackets appear only for a disk that is not OK, and only under -v. The errors-only
// setting hides an OK disk, but verbosity brings it back. With newlines on, the line break follows
// the closing semicolon.
TEST(DiskText, Variants) {
  const text_case cases[] = {
      {"ok", STATE_OK, 0, false, false, false, " /var 5500 MiB (57.89% inode=92%);"},
      {"warning, not verbose", STATE_WARNING, 0, false, false, false,
       " /var 5500 MiB (57.89% inode=92%);"},
      {"warning, verbose", STATE_WARNING, 1, false, false, false,
       " WARNING [ /var 5500 MiB (57.89% inode=92%)];"},
      {"ok, verbose", STATE_OK, 2, false, false, false, " /var 5500 MiB (57.89% inode=92%);"},
      {"newlines", STATE_OK, 0, false, true, false, " /var 5500 MiB (57.89% inode=92%);\n"},
      {"errors only hides ok", STATE_OK, 0, true, false, false, ""},
      {"errors only with verbose keeps ok", STATE_OK, 1, true, false, false,
       " /var 5500 MiB (57.89% inode=92%);"},
      {"errors only keeps critical", STATE_CRITICAL, 0, true, false, false,
       " /var 5500 MiB (57.89% inode=92%);"},
      {"no inode figure", STATE_OK, 0, false, false, true, " /var 5500 MiB (57.89% inode=-);"},
      {"no inode figure, critical, verbose, newlines", STATE_CRITICAL, 1, false, true, true,
       " CRITICAL [ /var 5500 MiB (57.89% inode=-)];\n"},
  };
  for (const text_case& c : cases) {
    disk_fixture d;
    d.s.verbose = c.verbose;
    d.s.errors_only = c.errors_only;
    d.s.newlines = c.newlines;
    if (c.no_inodes) {
      // The pair -1 used and 101 free stands for a missing inode figure, which the text shows as
      // "-" instead of a percentage.
      d.f.used_inodes_pct = -1;
      d.f.free_inodes_pct = 101;
    }
    EXPECT_EQ(d.disk_text(c.state), c.expected) << c.what;
  }
}

// The function adds to the string it is given, so a caller can collect several disks in one
// buffer.
TEST(DiskText, AppendsToEarlierDisks) {
  disk_fixture d;
  std::string texts = " / 1 MiB (1.00% inode=1%);";
  append_disk_text(texts, d.s, d.p, d.f, STATE_OK);
  EXPECT_EQ(texts, " / 1 MiB (1.00% inode=1%); /var 5500 MiB (57.89% inode=92%);");
}

// The status line print_status_line writes for `disks`.
std::string printed_line(const check_options& s, plugin_state state,
                         const std::vector<reported_disk>& disks) {
  char* printed = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&printed, &size);
  if (out == nullptr) return "(no memory stream)";
  print_status_line(out, s, state, disks);
  // The stream must be closed before the buffer is read, as the pointer and size are only sure to
  // be up to date after a flush or close.
  std::fclose(out);
  std::string line(printed, size);
  // The memory stream allocates its buffer with malloc and leaves it to the caller to free.
  std::free(printed);
  return line;
}

// 10 MiB of blocks of 4 KiB, 1000 free and 900 available; 40 of 100 inodes free.
const fs_usage ten_mib{4096, 2560, 1000, 900, 100, 40};

// The figures come from `ten_mib`: 900 available blocks of 4 KiB are 3.5 MiB, shown as 3, and 2560
// - 1000 = 1560 used blocks are 6.09 MiB, shown as 6. The percentage is 900 / (1560 + 900) =
// 36.58%.
TEST(StatusLine, HeaderStateAndNewlines) {
  check_options s;
  s.output_unit = *unit_named("MiB");
  mount_entry a_entry{"/dev/a", "/a", "ext4"}, b_entry{"/dev/b", "/b", "ext4"};
  path_parameter a("/a"), b("/b");
  a.best_match = &a_entry;
  b.best_match = &b_entry;
  const std::vector<reported_disk> none;
  const std::vector<reported_disk> two = {{&a, &ten_mib, nullptr, STATE_OK},
                                          {&b, &ten_mib, nullptr, STATE_WARNING}};
  EXPECT_EQ(printed_line(s, STATE_WARNING, two),
            "DISK WARNING - free space: /a 3 MiB (36.58% inode=40%); /b 3 MiB (36.58% "
            "inode=40%);| /a=6MiB;;;0;10 /b=6MiB;;;0;10\n");
  EXPECT_EQ(printed_line(s, STATE_UNKNOWN, none), "DISK UNKNOWN - free space:|\n");
  s.errors_only = true;
  // With errors only and an OK result, the "free space" part disappears along with the disk texts,
  // but the performance data stays.
  EXPECT_EQ(printed_line(s, STATE_OK, {two[0]}), "DISK OK| /a=6MiB;;;0;10\n");
  // The OK disk /a is missing from the text here, yet still has its performance data.
  EXPECT_EQ(printed_line(s, STATE_WARNING, two),
            "DISK WARNING - free space: /b 3 MiB (36.58% inode=40%);| /a=6MiB;;;0;10 "
            "/b=6MiB;;;0;10\n");
  s.errors_only = false;
  s.newlines = true;
  EXPECT_EQ(printed_line(s, STATE_OK, two),
            "DISK OK - free space:\n /a 3 MiB (36.58% inode=40%);\n /b 3 MiB (36.58% "
            "inode=40%);\n| /a=6MiB;;;0;10 /b=6MiB;;;0;10\n");
  EXPECT_EQ(printed_line(s, STATE_OK, none), "DISK OK - free space:\n|\n");
}

// The line printed disk by disk, in blocks, is the line of the joined
// texts: for no disk, one whose text is longer than a block holds, and more
// disks than a block holds.
TEST(PrintedStatusLine, SameAsTheJoinedTexts) {
  check_options s;
  s.output_unit = *unit_named("MiB");
  for (const auto& [count, dir_length] : {std::pair{0, 1}, std::pair{1, 600}, std::pair{2, 600},
                                          std::pair{3000, 30}}) {
    // The records and reported disks keep addresses of elements in these containers. A deque
    // leaves existing elements in place when it grows at the end, where a vector could move them.
    std::deque<std::string> dirs;
    std::deque<mount_entry> entries;
    std::deque<path_parameter> paths;
    std::vector<reported_disk> disks;
    std::string disk_texts, perf_texts;
    for (int i = 0; i < count; ++i) {
      const std::string& dir =
          dirs.emplace_back("/" + std::to_string(i) + std::string(dir_length, 'd'));
      entries.push_back({"/dev/x", dir, "ext4"});
      path_parameter& p = paths.emplace_back(dir);
      p.best_match = &entries.back();
      // The expected texts are built from the same usage figures that the reported disk refers to,
      // so the two lines can differ only in how they are put together.
      const disk_figures f = with_percentages(figures_of_usage(s, ten_mib));
      // Disks 0, 3, 6 and so on are in WARNING and the rest are OK, so a long list mixes both
      // states.
      disks.push_back({&p, &ten_mib, nullptr, i % 3 ? STATE_OK : STATE_WARNING});
      append_disk_text(disk_texts, s, p, f, disks.back().state);
      append_disk_perfdata(perf_texts, s, p, f);
    }
    EXPECT_EQ(printed_line(s, STATE_WARNING, disks),
              "DISK WARNING - free space:" + disk_texts + "|" + perf_texts + "\n")
        << count << " disks";
  }
}

struct forecast_case {
  const char* what;
  disk_forecast forecast;
  int verbose;
  const char* text;
  const char* perf;
};

// The text names the resource that runs out first, while the performance data lists the trends
// there are: with 75600 s (21h) for space and 7200 s (2h) for inodes, only the inodes are put into
// words. A time of 40000000 s is about 463 days, beyond the one-year limit for the text, but it is
// still graphed.
TEST(DiskForecast, WordsInTheParenthesesAndTimesLeftInThePerformanceData) {
  // No estimate yet, with 35 of the 72 buckets needed. The reason is shown only under -v, and no
  // time-left entry is written.
  const no_trend collecting{no_trend::cause::collecting, 35, 72};
  const forecast_case cases[] = {
      {"space", {trend{1, 75600}, std::nullopt, STATE_OK}, 0,
       " /var 5500 MiB (57.89% inode=92%, full in 21h);",
       " /var=4000MiB;;;0;10000 /var_time_left=75600s;86400:;14400:;0"},
      {"inodes sooner", {trend{1, 75600}, trend{1, 7200}, STATE_OK}, 0,
       " /var 5500 MiB (57.89% inode=92%, inodes full in 2h);",
       " /var=4000MiB;;;0;10000 /var_time_left=75600s;86400:;14400:;0"
       " /var_inode_time_left=7200s;86400:;14400:;0"},
      {"beyond a year: graphed, not shown", {trend{1, 40000000}, std::nullopt, STATE_OK}, 0,
       " /var 5500 MiB (57.89% inode=92%);",
       " /var=4000MiB;;;0;10000 /var_time_left=40000000s;86400:;14400:;0"},
      {"collecting, quiet", {collecting, std::nullopt, STATE_OK}, 0,
       " /var 5500 MiB (57.89% inode=92%);", " /var=4000MiB;;;0;10000"},
      {"collecting under -v", {collecting, std::nullopt, STATE_OK}, 1,
       " /var 5500 MiB (57.89% inode=92%, collecting history: 35 of 72 buckets);",
       " /var=4000MiB;;;0;10000"},
      {"read-only under -v", {no_trend{no_trend::cause::read_only}, std::nullopt, STATE_OK}, 1,
       " /var 5500 MiB (57.89% inode=92%, read-only);", " /var=4000MiB;;;0;10000"},
  };
  for (const forecast_case& c : cases) {
    disk_fixture d;
    d.limits({}, {}, {}, {});
    d.s.verbose = c.verbose;
    d.s.predict.enabled = true;
    std::string text, perf;
    append_disk_text(text, d.s, d.p, d.f, STATE_OK, &c.forecast);
    append_disk_perfdata(perf, d.s, d.p, d.f, &c.forecast);
    EXPECT_EQ(text, c.text) << c.what;
    EXPECT_EQ(perf, c.perf) << c.what;
  }
}

TEST(DiskForecast, NoCriticalHorizonLeavesItsLevelOut) {
  disk_fixture d;
  d.limits({}, {}, {}, {});
  // A horizon of zero leaves the critical field of the time-left entry empty, while the warning
  // level of 86400 s is still printed.
  d.s.predict.crit_horizon = 0;
  const disk_forecast f{trend{1, 3600}, std::nullopt, STATE_WARNING};
  std::string perf;
  append_disk_perfdata(perf, d.s, d.p, d.f, &f);
  EXPECT_EQ(perf, " /var=4000MiB;;;0;10000 /var_time_left=3600s;86400:;;0");
}

// Converting a double that does not fit into an integer is undefined in C++, so the function has
// to settle on a result itself. Values too large in either direction and NaN all give INT64_MIN,
// so a huge positive level comes out negative and is not capped at the maximum.
TEST(TruncateLevel, TowardZeroWithProcessorOverflowValue) {
  EXPECT_EQ(truncate_level(900.7), 900);
  EXPECT_EQ(truncate_level(-500.9), -500);
  // This is 2 to the power of 64, which a double holds exactly and which lies outside the signed
  // 64-bit range.
  EXPECT_EQ(truncate_level(18446744073709551616.0), INT64_MIN);
  EXPECT_EQ(truncate_level(-1e30), INT64_MIN);
  EXPECT_EQ(truncate_level(std::nan("")), INT64_MIN);
}

}  // namespace
}  // namespace volprobe
