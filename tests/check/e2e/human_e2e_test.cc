// SPDX-License-Identifier: GPL-3.0-or-later
// The -H table through the built program: sort order, the summary line,
// column widths and padding, the empty table, sizes shown as byte amounts,
// the exit status and an inaccessible path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fsinfo/human_readable.h"
#include "support/expected.h"
#include "support/run.h"
#include "support/sandbox.h"

namespace volprobe::test {
namespace {

constexpr uint64_t MiB = 1048576;

// The header line and separator of a table without rows.
const std::string empty_table =
    "Status   Free   Avail   Total   Type   Mount Point\n" + std::string(50, '-') + "\n";

const std::string critical_pct =
    "Critical: less than 20.0% is free on one or more file systems\n\n";
const std::string warning_pct = "Warning: less than 50.0% is free on one or more file systems\n\n";
const std::string critical_any =
    "Critical: one or more file systems are below a critical threshold\n\n";
const std::string warning_any =
    "Warning: one or more file systems are below a warning threshold\n\n";

// A figure of output units of `mult` bytes as the table shows it.
std::string size_text(uint64_t units, uint64_t mult) {
  char buf[human_readable_buffer_size];
  return human_readable(
      units, buf, hr_byte_suffix | hr_unit_prefix | hr_autoscale | hr_drop_point_zero | hr_round_up,
      mult, 1);
}

std::string pad_left(const std::string& s, size_t width) {
  return std::string(width > s.size() ? width - s.size() : 0, ' ') + s;
}

std::string pad_right(const std::string& s, size_t width) {
  return s + std::string(width > s.size() ? width - s.size() : 0, ' ');
}

// One expected row: the state word, the mount point and type as the mount
// table lists them.
struct row {
  std::string state;
  std::string dir;
  std::string type = "tmpfs";
};

// The table for `rows` in the given (already sorted) order, the figures
// taken from statvfs of each mount point in units of `mult` bytes.
std::string table(const std::string& summary, const std::vector<row>& rows, uint64_t mult) {
  static const char* const headers[6] = {"Status", "Free", "Avail", "Total", "Type", "Mount Point"};
  std::vector<std::vector<std::string>> cells = {{headers, headers + 6}};
  for (const row& r : rows) {
    auto s = query_fs(r.dir);
    EXPECT_TRUE(s) << "statvfs " << r.dir;
    disk_figures f = s ? figures_of(*s, mult) : disk_figures{};
    char pct[16];
    std::snprintf(pct, 9, "%2.1f%%", f.free_pct);
    cells.push_back({r.state, pct, size_text(f.free_units, mult), size_text(f.total_units, mult),
                     r.type, r.dir});
  }
  size_t w[6] = {};
  for (const auto& c : cells)
    for (size_t i = 0; i < 6; ++i) w[i] = std::max(w[i], c[i].size());
  auto line = [&](const std::vector<std::string>& c) {
    return pad_right(c[0], w[0]) + pad_left(c[1], w[1] + 3) + pad_left(c[2], w[2] + 3) +
           pad_left(c[3], w[3] + 3) + "   " + pad_left(c[4], w[4]) + "   " + pad_right(c[5], w[5]) +
           "\n";
  };
  size_t length = 15;
  for (size_t width : w) length += width;
  std::string out = summary + line(cells[0]) + std::string(length, '-') + "\n";
  for (size_t i = 1; i < cells.size(); ++i) out += line(cells[i]);
  return out;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream ss(text);
  for (std::string l; std::getline(ss, l);) lines.push_back(l);
  return lines;
}

// A sandbox whose mounts the tests choose.
class Human : public ::testing::Test {
 protected:
  void SetUp() override {
    sb = std::make_unique<sandbox>();
    VOLPROBE_REQUIRE_SANDBOX(*sb);
  }

  // Mounts a tmpfs of `size` at `rel` holding `used` bytes; "" on failure.
  std::string mount(const std::string& rel, uint64_t size, uint64_t used = 0) {
    std::string dir = sb->mount_tmpfs(rel, size, 1000);
    if (dir.empty() || (used > 0 && !sb->fill_file(dir + "/data", used))) {
      ADD_FAILURE() << sb->error();
      return "";
    }
    return dir;
  }

  run_result run(std::vector<std::string> args) {
    for (std::string& a : args) a = sb->expand(a);
    return run_volprobe(args);
  }

  std::unique_ptr<sandbox> sb;
};

// Four disks listed in an order that sorting must change:
//   okbig   16 MiB, 14 MiB free (87.5%)
//   crit    32 MiB,  4 MiB free (12.5%)
//   oksmall  4 MiB,  3 MiB free (75%)
//   warn    16 MiB,  6 MiB free (37.5%)
// The not-OK disks have more free space than oksmall, so the state decides
// before the free units do.
struct sort_case {
  std::string name;
  std::vector<std::string> opts;
  std::string summary;
  std::vector<std::pair<std::string, std::string>> rows;  // state, disk
  int status;
  uint64_t mult = MiB;
};

std::ostream& operator<<(std::ostream& os, const sort_case& c) { return os << c.name; }

class Sorted : public Human, public ::testing::WithParamInterface<sort_case> {};

TEST_P(Sorted, TableAndExitStatus) {
  const sort_case& c = GetParam();
  VOLPROBE_SETUP(*sb, mount("okbig", 16 * MiB, 2 * MiB));
  VOLPROBE_SETUP(*sb, mount("crit", 32 * MiB, 28 * MiB));
  VOLPROBE_SETUP(*sb, mount("oksmall", 4 * MiB, 1 * MiB));
  VOLPROBE_SETUP(*sb, mount("warn", 16 * MiB, 10 * MiB));
  VOLPROBE_SETUP(*sb, sb->set_mtab("d1 @ROOT@/okbig tmpfs rw 0 0\n"
                                   "d2 @ROOT@/crit tmpfs rw 0 0\n"
                                   "d3 @ROOT@/oksmall tmpfs rw 0 0\n"
                                   "d4 @ROOT@/warn tmpfs rw 0 0\n"));
  std::vector<row> rows;
  for (const auto& [state, disk] : c.rows) rows.push_back({state, sb->path(disk)});
  std::vector<std::string> args = {"-H"};
  args.insert(args.end(), c.opts.begin(), c.opts.end());
  run_result r = run(args);
  EXPECT_EQ(r.out, table(c.summary, rows, c.mult)) << r;
  EXPECT_EQ(r.exit_status, c.status) << r;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Sorted,
    ::testing::Values(
        sort_case{"CriticalAndWarning",
                  {"-w", "50%", "-c", "20%"},
                  critical_pct,
                  {{"CRITICAL", "crit"}, {"WARNING", "warn"}, {"OK", "oksmall"}, {"OK", "okbig"}},
                  2},
        // -e hides no row of the table.
        sort_case{"ErrorsOnlyKeepsOkRows",
                  {"-e", "-w", "50%", "-c", "20%"},
                  critical_pct,
                  {{"CRITICAL", "crit"}, {"WARNING", "warn"}, {"OK", "oksmall"}, {"OK", "okbig"}},
                  2},
        sort_case{"InBytes",
                  {"-w", "50%", "-c", "20%", "-u", "bytes"},
                  critical_pct,
                  {{"CRITICAL", "crit"}, {"WARNING", "warn"}, {"OK", "oksmall"}, {"OK", "okbig"}},
                  2,
                  1},
        sort_case{"WarningsByFreeUnits",
                  {"-w", "50%", "-c", "5%"},
                  warning_pct,
                  {{"WARNING", "crit"}, {"WARNING", "warn"}, {"OK", "oksmall"}, {"OK", "okbig"}},
                  1},
        sort_case{"AllOkNoSummary",
                  {"-w", "10%", "-c", "5%"},
                  "",
                  {{"OK", "oksmall"}, {"OK", "crit"}, {"OK", "warn"}, {"OK", "okbig"}},
                  0},
        sort_case{"NoThresholds",
                  {},
                  "",
                  {{"OK", "oksmall"}, {"OK", "crit"}, {"OK", "warn"}, {"OK", "okbig"}},
                  0},
        // Free-unit thresholds: the summary has no percentage to show.
        sort_case{"UnitThresholds",
                  {"-w", "5", "-c", "3"},
                  critical_any,
                  {{"CRITICAL", "oksmall"}, {"WARNING", "crit"}, {"OK", "warn"}, {"OK", "okbig"}},
                  2},
        sort_case{"UnitWarningOnly",
                  {"-w", "5"},
                  warning_any,
                  {{"WARNING", "oksmall"}, {"WARNING", "crit"}, {"OK", "warn"}, {"OK", "okbig"}},
                  1},
        // The critical level came from units although a warning percentage
        // is set.
        sort_case{
            "CriticalByUnitsWarningByPercent",
            {"-w", "50%", "-c", "3"},
            critical_any,
            {{"CRITICAL", "oksmall"}, {"WARNING", "crit"}, {"WARNING", "warn"}, {"OK", "okbig"}},
            2}),
    [](const auto& info) { return info.param.name; });

// A long mount point and a long type widen their columns on every line.
TEST_F(Human, LongNamesWidenEveryLine) {
  const std::string long_rel = "a-mount-point-much-longer-than-the-others/in/the/table";
  const std::string long_type = "tmpfs-with-a-long-type-name";
  VOLPROBE_SETUP(*sb, mount("s", 4 * MiB, MiB));
  VOLPROBE_SETUP(*sb, mount(long_rel, 8 * MiB, MiB));
  VOLPROBE_SETUP(*sb, sb->set_mtab("d1 @ROOT@/s " + long_type + " rw 0 0\nd2 @ROOT@/" + long_rel +
                                   " tmpfs rw 0 0\n"));
  std::string s = sb->path("s"), l = sb->path(long_rel);
  run_result r = run({"-H", "-w", "10%", "-c", "5%"});
  EXPECT_EQ(r.out, table("", {{"OK", s, long_type}, {"OK", l}}, MiB)) << r;
  EXPECT_EQ(r.exit_status, 0);

  std::vector<std::string> lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 4u) << r;
  // Free ("75.0%"), Avail and Total ("4.2MB") hold five characters each.
  size_t width = 6 + (5 + 3) + (5 + 3) + (5 + 3) + 3 + long_type.size() + 3 + l.size();
  for (const std::string& line : lines) EXPECT_EQ(line.size(), width) << line;
  EXPECT_EQ(lines[1], std::string(width, '-'));
  // The short mount point is padded to the long one's width, and the short
  // type is right-aligned in the long type's width.
  EXPECT_TRUE(lines[2].ends_with(long_type + "   " + s + std::string(l.size() - s.size(), ' ')))
      << lines[2];
  EXPECT_TRUE(lines[3].ends_with(std::string(long_type.size() - 5, ' ') + "tmpfs   " + l))
      << lines[3];
  EXPECT_TRUE(lines[0].ends_with(pad_left("Type", long_type.size()) + "   " +
                                 pad_right("Mount Point", l.size())))
      << lines[0];
}

// Nothing measured: the header and 50 minus signs, UNKNOWN.
TEST_F(Human, EmptyTable) {
  VOLPROBE_SETUP(*sb, mount("a", 4 * MiB, MiB));
  VOLPROBE_SETUP(*sb, mount("b", 4 * MiB));
  VOLPROBE_SETUP(*sb, sb->set_mtab("d1 @ROOT@/a tmpfs rw 0 0\nd2 @ROOT@/b tmpfs rw 0 0\n"));
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"-H", "-X", "tmpfs"},
           {"-H", "-w", "90%", "-c", "80%", "-X", "tmpfs"},
           {"-X", "tmpfs", "-e", "-H"},
       }) {
    run_result r = run(args);
    EXPECT_EQ(r.out, empty_table) << r;
    EXPECT_EQ(r.exit_status, 3) << r;
  }
}

// Avail and Total are byte amounts whatever the output unit: 51200 MiB
// shows 54GB.
TEST_F(Human, SizesAreByteAmounts) {
  VOLPROBE_SETUP(*sb, mount("huge", 51200 * MiB, 3 * MiB));
  VOLPROBE_SETUP(*sb, sb->set_mtab("d1 @ROOT@/huge tmpfs rw 0 0\n"));
  std::string dir = sb->path("huge");
  struct unit {
    std::vector<std::string> opts;
    uint64_t mult;
  };
  for (const unit& u : {unit{{}, MiB}, unit{{"-u", "bytes"}, 1}, unit{{"-k"}, 1024},
                        unit{{"-m"}, MiB}, unit{{"-u", "GiB"}, 1073741824}}) {
    std::vector<std::string> args = {"-H", "-w", "10%"};
    args.insert(args.end(), u.opts.begin(), u.opts.end());
    run_result r = run(args);
    std::string expected = table("", {{"OK", dir}}, u.mult);
    EXPECT_EQ(r.out, expected) << r;
    EXPECT_NE(expected.find(" 54GB   tmpfs"), std::string::npos) << expected;
    EXPECT_EQ(r.exit_status, 0);
  }
}

// A -p path that cannot be reached ends the run before any table; after
// -H its message has no status prefix.
TEST_F(Human, InaccessiblePath) {
  VOLPROBE_SETUP(*sb, mount("a", 4 * MiB));
  VOLPROBE_SETUP(*sb, sb->set_mtab("d1 @ROOT@/a tmpfs rw 0 0\n"));
  std::string missing = sb->path("a/missing");
  struct probe {
    std::vector<std::string> args;
    std::string out;
  };
  for (const probe& p : {
           probe{{"-H", "-w", "10%", "-c", "5%", "-p", missing},
                 missing + " is not accessible: No such file or directory\n"},
           probe{{"-w", "10%", "-H", "-c", "5%", "-p", "@ROOT@/a", "-p", missing},
                 missing + " is not accessible: No such file or directory\n"},
           // The path is probed as it is read, before a later -H is seen.
           probe{{"-w", "10%", "-c", "5%", "-p", missing, "-H"},
                 "DISK CRITICAL - " + missing + " is not accessible: No such file or directory\n"},
       }) {
    run_result r = run(p.args);
    EXPECT_EQ(r.out, p.out) << r;
    EXPECT_EQ(r.exit_status, 2) << r;
  }
}

}  // namespace
}  // namespace volprobe::test
