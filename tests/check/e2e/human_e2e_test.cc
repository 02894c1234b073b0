// SPDX-License-Identifier: GPL-3.0-or-later
// The -H table through the built program: sort order, the summary line,
// column widths and padding, the empty table, sizes shown as byte amounts,
// the exit status and an inaccessible path.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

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
// before the free units do. Avail and Total are byte amounts in decimal
// units, rounded up.
const std::string critical_and_warning =
    critical_pct +
    "Status      Free   Avail   Total    Type   Mount Point              \n"
    "--------------------------------------------------------------------\n"
    "CRITICAL   12.5%   4.2MB    34MB   tmpfs   /tmp/volprobe-e2e/crit   \n"
    "WARNING    37.5%   6.3MB    17MB   tmpfs   /tmp/volprobe-e2e/warn   \n"
    "OK         75.0%   3.2MB   4.2MB   tmpfs   /tmp/volprobe-e2e/oksmall\n"
    "OK         87.5%    15MB    17MB   tmpfs   /tmp/volprobe-e2e/okbig  \n";

const std::string warnings_by_free_units =
    warning_pct +
    "Status     Free   Avail   Total    Type   Mount Point              \n"
    "-------------------------------------------------------------------\n"
    "WARNING   12.5%   4.2MB    34MB   tmpfs   /tmp/volprobe-e2e/crit   \n"
    "WARNING   37.5%   6.3MB    17MB   tmpfs   /tmp/volprobe-e2e/warn   \n"
    "OK        75.0%   3.2MB   4.2MB   tmpfs   /tmp/volprobe-e2e/oksmall\n"
    "OK        87.5%    15MB    17MB   tmpfs   /tmp/volprobe-e2e/okbig  \n";

const std::string all_ok =
    "Status    Free   Avail   Total    Type   Mount Point              \n"
    "------------------------------------------------------------------\n"
    "OK       75.0%   3.2MB   4.2MB   tmpfs   /tmp/volprobe-e2e/oksmall\n"
    "OK       12.5%   4.2MB    34MB   tmpfs   /tmp/volprobe-e2e/crit   \n"
    "OK       37.5%   6.3MB    17MB   tmpfs   /tmp/volprobe-e2e/warn   \n"
    "OK       87.5%    15MB    17MB   tmpfs   /tmp/volprobe-e2e/okbig  \n";

const std::string unit_thresholds =
    critical_any +
    "Status      Free   Avail   Total    Type   Mount Point              \n"
    "--------------------------------------------------------------------\n"
    "CRITICAL   75.0%   3.2MB   4.2MB   tmpfs   /tmp/volprobe-e2e/oksmall\n"
    "WARNING    12.5%   4.2MB    34MB   tmpfs   /tmp/volprobe-e2e/crit   \n"
    "OK         37.5%   6.3MB    17MB   tmpfs   /tmp/volprobe-e2e/warn   \n"
    "OK         87.5%    15MB    17MB   tmpfs   /tmp/volprobe-e2e/okbig  \n";

const std::string unit_warning_only =
    warning_any +
    "Status     Free   Avail   Total    Type   Mount Point              \n"
    "-------------------------------------------------------------------\n"
    "WARNING   75.0%   3.2MB   4.2MB   tmpfs   /tmp/volprobe-e2e/oksmall\n"
    "WARNING   12.5%   4.2MB    34MB   tmpfs   /tmp/volprobe-e2e/crit   \n"
    "OK        37.5%   6.3MB    17MB   tmpfs   /tmp/volprobe-e2e/warn   \n"
    "OK        87.5%    15MB    17MB   tmpfs   /tmp/volprobe-e2e/okbig  \n";

const std::string critical_by_units =
    critical_any +
    "Status      Free   Avail   Total    Type   Mount Point              \n"
    "--------------------------------------------------------------------\n"
    "CRITICAL   75.0%   3.2MB   4.2MB   tmpfs   /tmp/volprobe-e2e/oksmall\n"
    "WARNING    12.5%   4.2MB    34MB   tmpfs   /tmp/volprobe-e2e/crit   \n"
    "WARNING    37.5%   6.3MB    17MB   tmpfs   /tmp/volprobe-e2e/warn   \n"
    "OK         87.5%    15MB    17MB   tmpfs   /tmp/volprobe-e2e/okbig  \n";

struct sort_case {
  std::string name;
  std::vector<std::string> opts;
  std::string table;
  int status;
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
  std::vector<std::string> args = {"-H"};
  args.insert(args.end(), c.opts.begin(), c.opts.end());
  run_result r = run(args);
  EXPECT_EQ(r.out, c.table) << r;
  EXPECT_EQ(r.exit_status, c.status) << r;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Sorted,
    ::testing::Values(
        sort_case{"CriticalAndWarning", {"-w", "50%", "-c", "20%"}, critical_and_warning, 2},
        // -e hides no row of the table.
        sort_case{
            "ErrorsOnlyKeepsOkRows", {"-e", "-w", "50%", "-c", "20%"}, critical_and_warning, 2},
        sort_case{"InBytes", {"-w", "50%", "-c", "20%", "-u", "bytes"}, critical_and_warning, 2},
        sort_case{"WarningsByFreeUnits", {"-w", "50%", "-c", "5%"}, warnings_by_free_units, 1},
        sort_case{"AllOkNoSummary", {"-w", "10%", "-c", "5%"}, all_ok, 0},
        sort_case{"NoThresholds", {}, all_ok, 0},
        // Free-unit thresholds: the summary has no percentage to show.
        sort_case{"UnitThresholds", {"-w", "5", "-c", "3"}, unit_thresholds, 2},
        sort_case{"UnitWarningOnly", {"-w", "5"}, unit_warning_only, 1},
        // The critical level came from units although a warning percentage
        // is set.
        sort_case{
            "CriticalByUnitsWarningByPercent", {"-w", "50%", "-c", "3"}, critical_by_units, 2}),
    [](const auto& info) { return info.param.name; });

// A long mount point and a long type widen their columns on every line:
// the short mount point is padded to the long one's width, and the short
// type is right-aligned in the long type's width.
TEST_F(Human, LongNamesWidenEveryLine) {
  const std::string long_rel = "a-mount-point-much-longer-than-the-others/in/the/table";
  const std::string long_type = "tmpfs-with-a-long-type-name";
  VOLPROBE_SETUP(*sb, mount("s", 4 * MiB, MiB));
  VOLPROBE_SETUP(*sb, mount(long_rel, 8 * MiB, MiB));
  VOLPROBE_SETUP(*sb, sb->set_mtab("d1 @ROOT@/s " + long_type + " rw 0 0\nd2 @ROOT@/" + long_rel +
                                   " tmpfs rw 0 0\n"));
  run_result r = run({"-H", "-w", "10%", "-c", "5%"});
  EXPECT_EQ(r.out,
            "Status    Free   Avail   Total                          Type"
            "   Mount Point                                                             \n"
            "-------------------------------------------------------------------------------"
            "--------------------------------------------------------\n"
            "OK       75.0%   3.2MB   4.2MB   tmpfs-with-a-long-type-name"
            "   /tmp/volprobe-e2e/s                                                     \n"
            "OK       87.5%   7.4MB   8.4MB                         tmpfs"
            "   /tmp/volprobe-e2e/a-mount-point-much-longer-than-the-others/in/the/table\n")
      << r;
  EXPECT_EQ(r.exit_status, 0);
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
// shows 54GB, and so do the 51197 MiB free in GiB (49 whole GiB would show
// 53GB).
TEST_F(Human, SizesAreByteAmounts) {
  VOLPROBE_SETUP(*sb, mount("huge", 51200 * MiB, 3 * MiB));
  VOLPROBE_SETUP(*sb, sb->set_mtab("d1 @ROOT@/huge tmpfs rw 0 0\n"));
  struct unit {
    std::vector<std::string> opts;
    std::string avail;
  };
  for (const unit& u : {unit{{}, "54GB"}, unit{{"-u", "bytes"}, "54GB"}, unit{{"-k"}, "54GB"},
                        unit{{"-m"}, "54GB"}, unit{{"-u", "GiB"}, "54GB"}}) {
    std::vector<std::string> args = {"-H", "-w", "10%"};
    args.insert(args.end(), u.opts.begin(), u.opts.end());
    run_result r = run(args);
    EXPECT_EQ(r.out,
              "Status     Free   Avail   Total    Type   Mount Point           \n"
              "----------------------------------------------------------------\n"
              "OK       100.0%    " +
                  u.avail + "    54GB   tmpfs   /tmp/volprobe-e2e/huge\n")
        << r;
    EXPECT_EQ(r.exit_status, 0);
  }
}

// Sizes come from the bytes, not from whole output units: filesystems
// smaller than one unit show their size, not 0B. Rows equal in state and
// free units go by mount point, whatever the order of the mount table.
//   tiny-b, tiny-a  4 KiB each, empty
//   mid            50 MiB, empty
TEST_F(Human, SizesBelowOneUnitAndTiesByMountPoint) {
  VOLPROBE_SETUP(*sb, mount("tiny-b", 4096));
  VOLPROBE_SETUP(*sb, mount("tiny-a", 4096));
  VOLPROBE_SETUP(*sb, mount("mid", 50 * MiB));
  VOLPROBE_SETUP(*sb, sb->set_mtab("d1 @ROOT@/tiny-b tmpfs rw 0 0\n"
                                   "d2 @ROOT@/tiny-a tmpfs rw 0 0\n"
                                   "d3 @ROOT@/mid tmpfs rw 0 0\n"));
  const std::string header =
      "Status     Free   Avail   Total    Type   Mount Point             \n"
      "------------------------------------------------------------------\n";
  const std::string tiny_a = "OK       100.0%   4.1kB   4.1kB   tmpfs   /tmp/volprobe-e2e/tiny-a\n";
  const std::string tiny_b = "OK       100.0%   4.1kB   4.1kB   tmpfs   /tmp/volprobe-e2e/tiny-b\n";
  const std::string mid = "OK       100.0%    53MB    53MB   tmpfs   /tmp/volprobe-e2e/mid   \n";
  struct row {
    std::vector<std::string> opts;
    std::string table;
  };
  for (const row& c : {
           row{{}, header + tiny_a + tiny_b + mid},          // 0, 0 and 50 MiB free
           row{{"-u", "bytes"}, header + tiny_a + tiny_b + mid},
           row{{"-u", "GiB"}, header + mid + tiny_a + tiny_b},  // no whole GiB free
           row{{"-u", "GiB", "-w", "20", "-c", "10"},
               critical_any +
                   "Status       Free   Avail   Total    Type   Mount Point             \n"
                   "--------------------------------------------------------------------\n"
                   "CRITICAL   100.0%    53MB    53MB   tmpfs   /tmp/volprobe-e2e/mid   \n"
                   "CRITICAL   100.0%   4.1kB   4.1kB   tmpfs   /tmp/volprobe-e2e/tiny-a\n"
                   "CRITICAL   100.0%   4.1kB   4.1kB   tmpfs   /tmp/volprobe-e2e/tiny-b\n"},
           // A group adds its members' bytes.
           row{{"-w", "10%", "-g", "tiny", "-r", "^@ROOT@/tiny-"},
               "Status     Free   Avail   Total    Type   Mount Point\n"
               "-----------------------------------------------------\n"
               "OK       100.0%   8.2kB   8.2kB   tmpfs   tiny       \n"},
       }) {
    std::vector<std::string> args = {"-H"};
    args.insert(args.end(), c.opts.begin(), c.opts.end());
    run_result r = run(args);
    EXPECT_EQ(r.out, c.table) << r;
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
           // -H holds for the whole line, a path probed before it too.
           probe{{"-w", "10%", "-c", "5%", "-p", missing, "-H"},
                 missing + " is not accessible: No such file or directory\n"},
       }) {
    run_result r = run(p.args);
    EXPECT_EQ(r.out, p.out) << r;
    EXPECT_EQ(r.exit_status, 2) << r;
  }
}

}  // namespace
}  // namespace volprobe::test
