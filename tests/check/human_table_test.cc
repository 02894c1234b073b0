// SPDX-License-Identifier: GPL-3.0-or-later
#include "check/human_table.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/generated_locale.h"

namespace volprobe {
namespace {

// Exercises human_table, the aligned screen of file systems, by comparing its printed text with
// literal lines. table_builder makes the records that rows point at, adds the rows and captures
// the print through a temporary file; lines_of then splits the text where a test needs single
// rows. With a summary the first row is at index 4, after the summary, a blank line, the header
// and the minus signs; without one it is at index 2. The cases cover order, column widths, size
// rounding, the choice of summary, the forecast column and the locale's decimal mark.
constexpr uint64_t mib = 1048576;

struct disk {
  plugin_state state;
  double free_pct;
  uint64_t free_units, total_units;
  const char* fs_type;
  const char* mount_dir;
  const char* group = nullptr;  // the group the row reports, if any
  const char* full_in = "";     // the Full in column under --predict
  bool foretold = false;        // its state the forecast's
};

// Builds the paths and mount entries the rows borrow from and adds them in
// order, as the check run's path loop does, with sizes of whole output units
// of `mult` bytes.
class table_builder {
 public:
  explicit table_builder(uint64_t mult = mib, bool full_in_column = false)
      : mult_(mult), table_(full_in_column) {}

  // Ties a path to its mount entry before handing it to the table, since the row's type comes from
  // best_match and a group name takes the place of the mount point. The free space goes in twice,
  // in units and in bytes, and the total in bytes alone. Returns the builder so that calls chain.
  table_builder& add(const disk& d) {
    mount_entry& entry = entries_.emplace_back();
    entry.fs_type = d.fs_type;
    entry.mount_dir = d.mount_dir;
    path_parameter& path = paths_.emplace_back(d.mount_dir);
    path.best_match = &entry;
    if (d.group) path.group = &groups_.emplace_back(d.group);
    table_.add(d.state, path, d.free_pct, d.free_units, d.free_units * mult_,
               d.total_units * mult_, d.full_in, d.foretold);
    return *this;
  }

  std::string print(std::optional<std::string> warn = std::nullopt,
                    std::optional<std::string> crit = std::nullopt) const {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::tmpfile(), std::fclose);
    if (!out) return "(no temporary file)";
    auto parsed = [](const std::optional<std::string>& text) {
      return text ? parse_range_string(*text) : std::nullopt;
    };
    table_.print(out.get(), parsed(warn), parsed(crit));
    // Reading after writing on one stream needs a reposition in between; without it the read is
    // undefined and would not start at the first line.
    std::rewind(out.get());
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, out.get())) > 0) text.append(buf, n);
    return text;
  }

  const human_table& table() const { return table_; }

 private:
  uint64_t mult_;
  // Deques, because emplace_back on them leaves references to earlier elements valid. A vector
  // would move its elements when it grows, and best_match and group would point at freed memory.
  std::deque<mount_entry> entries_;
  std::deque<path_parameter> paths_;
  std::deque<std::string> groups_;  // the records' group names
  human_table table_;
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

const disk root_ok{STATE_OK, 45.3, 51200, 102400, "ext4", "/"};
const disk boot_warning{STATE_WARNING, 8.2, 80, 976, "xfs", "/boot"};

// 80 MiB is 83.9 MB, shown as 84MB, and 976 MiB is 1.02 GB, shown as 1.1GB: sizes use powers of
// 1000 and round up. The warning row is added last and still comes first.
TEST(HumanTable, WorkedExampleShowsRealSizes) {
  table_builder t;
  t.add(root_ok).add(boot_warning);
  EXPECT_EQ(t.print("@10%"),
            "Warning: less than 10.0% is free on one or more file systems\n"
            "\n"
            "Status     Free   Avail   Total   Type   Mount Point\n"
            "----------------------------------------------------\n"
            "WARNING    8.2%    84MB   1.1GB    xfs   /boot      \n"
            "OK        45.3%    54GB   108GB   ext4   /          \n");
}

TEST(HumanTable, AGroupRowShowsTheGroupAndItsCarriersType) {
  table_builder t;
  t.add({STATE_OK, 45.3, 51200, 102400, "ext4", "/", "pool"});
  EXPECT_EQ(lines_of(t.print())[2], "OK       45.3%    54GB   108GB   ext4   pool       ");
}

// The first three rows give the same 53687091200 bytes in different units, 52428800 * 1024 for
// instance, so the same cells must come out.
TEST(HumanTable, SizesAreByteAmountsWhateverTheUnit) {
  struct {
    uint64_t mult, free_units, total_units;
    const char *avail, *total;
  } rows[] = {
      {1, 53687091200, 107374182400, "54GB", "108GB"},  // -u bytes
      {1024, 52428800, 104857600, "54GB", "108GB"},     // -k
      {mib, 51200, 102400, "54GB", "108GB"},            // -m, the default
      {1, 0, 999, "0B", "999B"},
      // The largest byte count, just below 16 EiB (18.4 EB): rounded up,
      // with no decimal for two integer digits.
      {1, 18446744073709551615u, 18446744073709551615u, "19EB", "19EB"},
  };
  for (const auto& r : rows) {
    table_builder t(r.mult);
    t.add({STATE_OK, 50, r.free_units, r.total_units, "ext4", "/"});
    std::vector<std::string> lines = lines_of(t.print());
    ASSERT_EQ(lines.size(), 3u);
    std::istringstream row(lines[2]);
    std::string status, free, avail, total;
    row >> status >> free >> avail >> total;
    EXPECT_EQ(avail, r.avail) << "mult " << r.mult;
    EXPECT_EQ(total, r.total) << "mult " << r.mult;
  }
}

TEST(HumanTable, RowsSortByStateThenByAvailableSpaceThenByMountPoint) {
  table_builder t;
  t.add({STATE_OK, 90, 9000, 10000, "ext4", "/big"})
      .add({STATE_CRITICAL, 1, 10, 1000, "ext4", "/crit"})
      .add({STATE_OK, 50, 500, 1000, "ext4", "/small"})
      .add({STATE_WARNING, 9, 90, 1000, "ext4", "/warn"})
      .add({STATE_OK, 50, 500, 1000, "ext4", "/same-b"})
      .add({STATE_OK, 50, 500, 1000, "ext4", "/same-a"})
      .add({STATE_OK, 50, 500, 1000, "ext4", "/same-c"})
      .add({STATE_CRITICAL, 2, 20, 1000, "ext4", "/crit2"});
  std::vector<std::string> lines = lines_of(t.print(std::nullopt, "@5%"));
  std::vector<std::string> mounts;
  for (size_t i = 4; i < lines.size(); ++i) {
    std::istringstream row(lines[i]);
    std::string field;
    // The read that fails at the end of the line leaves field as it was, so it still holds the
    // mount point; this needs mount points without blanks.
    while (row >> field) {
    }
    mounts.push_back(field);  // the last field of the row
  }
  // Rows equal in both go by mount point, whatever order they came in.
  EXPECT_EQ(mounts, (std::vector<std::string>{"/crit", "/crit2", "/warn", "/same-a", "/same-b",
                                              "/same-c", "/small", "/big"}));
}

// A negative result puts the first argument first. The critical entry has 900 units free against
// 1, so state has to outweigh space. 5 against 18446744073709551615 rules out ordering by
// subtraction: the unsigned difference wraps to 6, which has the wrong sign.
TEST(HumanDiskEntryComparer, HigherStateFirstThenLessFreeThenMountPoint) {
  human_entry crit, warn, ok_small, ok_big;
  crit.state = STATE_CRITICAL;
  crit.free_units = 900;
  warn.state = STATE_WARNING;
  warn.free_units = 1;
  ok_small.state = STATE_OK;
  ok_small.free_units = 5;
  ok_big.state = STATE_OK;
  ok_big.free_units = 18446744073709551615u;
  EXPECT_LT(human_disk_entry_comparer(crit, warn), 0);
  EXPECT_GT(human_disk_entry_comparer(warn, crit), 0);
  EXPECT_LT(human_disk_entry_comparer(warn, ok_small), 0);
  EXPECT_LT(human_disk_entry_comparer(ok_small, ok_big), 0);
  EXPECT_GT(human_disk_entry_comparer(ok_big, ok_small), 0);
  EXPECT_EQ(human_disk_entry_comparer(ok_small, ok_small), 0);
  human_entry ok_small_b = ok_small, ok_small_a = ok_small;
  ok_small_a.mount_dir = "/a";
  ok_small_b.mount_dir = "/b";
  EXPECT_LT(human_disk_entry_comparer(ok_small_a, ok_small_b), 0);
  EXPECT_GT(human_disk_entry_comparer(ok_small_b, ok_small_a), 0);
}

// The longest cell sets a column's width, for the header and the minus signs as well.
// "fuse.sshfs-remote" is 17 characters, so "Type" and "ext4" are padded on the left, while the
// mount point column is padded on the right to 22.
TEST(HumanTable, LongMountPointAndTypeWidenEveryLine) {
  table_builder t(1);
  t.add({STATE_OK, 45.3, 53687091200, 107374182400, "ext4", "/"})
      .add({STATE_OK, 12.5, 7, 99, "fuse.sshfs-remote", "/srv/a/very/long/mount"});
  std::vector<std::string> lines = lines_of(t.print());
  ASSERT_EQ(lines.size(), 4u);
  // Widths 6, 5, 5, 5, 17, 22: every line is 60 + 15 characters long.
  EXPECT_EQ(lines[0],
            "Status    Free   Avail   Total                Type   Mount Point           ");
  EXPECT_EQ(lines[1], std::string(75, '-'));
  EXPECT_EQ(lines[2],
            "OK       12.5%      7B     99B   fuse.sshfs-remote   /srv/a/very/long/mount");
  EXPECT_EQ(lines[3],
            "OK       45.3%    54GB   108GB                ext4   /                     ");
}

// With no rows the headings alone set the widths: 6 + 4 + 5 + 5 + 4 + 11 = 35, and five gaps of 3
// make 50. The ranges passed in bring no summary, as no row has reached a level.
TEST(HumanTable, EmptyTableIsHeaderAndFiftyMinusSigns) {
  table_builder t;
  EXPECT_EQ(t.table().size(), 0u);
  EXPECT_EQ(t.print("@10%", "@5%"),
            "Status   Free   Avail   Total   Type   Mount Point\n" + std::string(50, '-') + "\n");
}

// The summary follows the worse of CRITICAL and WARNING among the rows, whatever their order, and
// takes its number from the end of that level's own range. 12.25 lies exactly halfway between two
// tenths and prints as 12.2. "@5:" has no end and "@20:10" starts above its end, so neither yields
// a number.
TEST(HumanTable, SummaryLineComesFromTheWorstLevelsPercentage) {
  const char* critical_without = "Critical: one or more file systems are below a critical threshold\n\n";
  const char* warning_without = "Warning: one or more file systems are below a warning threshold\n\n";
  struct {
    std::vector<plugin_state> states;
    std::optional<std::string> warn, crit;
    std::string summary;
  } rows[] = {
      {{STATE_OK, STATE_CRITICAL, STATE_WARNING}, "@10%", "@5%",
       "Critical: less than 5.0% is free on one or more file systems\n\n"},
      {{STATE_WARNING, STATE_OK}, "@10%", "@5%",
       "Warning: less than 10.0% is free on one or more file systems\n\n"},
      {{STATE_WARNING}, "@~:12.25%", std::nullopt,
       "Warning: less than 12.2% is free on one or more file systems\n\n"},
      {{STATE_OK, STATE_OK}, "@10%", "@5%", ""},
      {{STATE_UNKNOWN}, "@10%", "@5%", ""},
      // The level came from another threshold: no percentage to show, and
      // never the other level's.
      {{STATE_CRITICAL}, "@10%", std::nullopt, critical_without},
      {{STATE_WARNING}, std::nullopt, "@5%", warning_without},
      // Texts that give no end, or that are not a valid range.
      {{STATE_CRITICAL}, std::nullopt, "@5:", critical_without},
      {{STATE_WARNING}, "@20:10", std::nullopt, warning_without},
  };
  for (const auto& r : rows) {
    table_builder t;
    for (plugin_state s : r.states) t.add({s, 50, 500, 1000, "ext4", "/"});
    std::string text = t.print(r.warn, r.crit);
    EXPECT_EQ(text.substr(0, text.find("Status")), r.summary)
        << "warn " << r.warn.value_or("(none)") << " crit " << r.crit.value_or("(none)");
  }
}

// /var has 30.0% free, well above the 10% limit, so its state comes from the forecast and quoting
// the percentage would mislead. An empty Full in text leaves its cell blank but keeps the column.
TEST(HumanTable, FullInColumnAndTheSummaryOfForetoldRows) {
  table_builder t(mib, true);
  t.add({STATE_WARNING, 30.0, 300, 1000, "ext4", "/var", nullptr, "21h", true})
      .add({STATE_OK, 45.3, 51200, 102400, "ext4", "/", nullptr, ""});
  EXPECT_EQ(t.print("@10%", "@5%"),
            "Warning: one or more file systems are full within the warning horizon of "
            "--predict\n"
            "\n"
            "Status     Free   Avail   Total   Full in   Type   Mount Point\n"
            "--------------------------------------------------------------\n"
            "WARNING   30.0%   315MB   1.1GB       21h   ext4   /var       \n"
            "OK        45.3%    54GB   108GB             ext4   /          \n");
  // A row at the level by its thresholds: the summary of the thresholds.
  t.add({STATE_WARNING, 8.2, 80, 976, "xfs", "/boot"});
  // One such row is enough, though the forecast row is still there. Printing leaves the rows in
  // place, so the table can be added to and printed again.
  EXPECT_EQ(lines_of(t.print("@10%", "@5%"))[0],
            "Warning: less than 10.0% is free on one or more file systems");
}

// A percentage of -1 is shown as it is. The text of 123456789.0 is cut to 8 characters, which
// loses the decimals and the percent sign. DEPENDENT ranks above OK, and the two OK rows follow, 0
// bytes before 1.
TEST(HumanTable, RowTextsAreCutAndFreeTextMarksAnEmptyFilesystem) {
  table_builder t(1);
  t.add({STATE_OK, -1, 0, 0, "tmpfs", "/empty"})
      .add({STATE_OK, 123456789.0, 1, 2, "ext4", "/odd"})
      .add({STATE_DEPENDENT, 50, 3, 4, "ext4", "/dep"});
  std::vector<std::string> lines = lines_of(t.print());
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[2], "DEPENDENT      50.0%      3B      4B    ext4   /dep       ");
  EXPECT_EQ(lines[3], "OK             -1.0%      0B      0B   tmpfs   /empty     ");
  EXPECT_EQ(lines[4], "OK          12345678      1B      2B    ext4   /odd       ");
}

TEST(HumanTable, PercentagesUseTheDecimalCommaOfTheLocale) {
  // The locale is set up before rows are added, as its decimal mark is expected both in
  // percentages and in sizes such as "1,1GB". Where it can't be had the test is skipped, not
  // failed.
  test::generated_locale locale("de_DE.UTF-8", "de_DE");
  if (!locale.skip_reason().empty()) GTEST_SKIP() << locale.skip_reason();
  table_builder t;
  t.add(root_ok).add(boot_warning);
  EXPECT_EQ(t.print("@10%"),
            "Warning: less than 10,0% is free on one or more file systems\n"
            "\n"
            "Status     Free   Avail   Total   Type   Mount Point\n"
            "----------------------------------------------------\n"
            "WARNING    8,2%    84MB   1,1GB    xfs   /boot      \n"
            "OK        45,3%    54GB   108GB   ext4   /          \n");
}

}  // namespace
}  // namespace volprobe
