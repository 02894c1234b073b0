// SPDX-License-Identifier: GPL-3.0-or-later
// A group is reported once, with every member counted, even when two of its
// records resolve to the very same mount entry (which the group's carrier
// renames to the group's name); a path without the group on that entry was
// measured with the group and is skipped.
#include "e2e.h"

namespace volprobe::test {
namespace {

TEST_F(e2e, PathOnTheEntryOfAGroupIsMeasuredWithTheGroup) {
  disk_figures f = group_figures({fig(small)});
  levels l;
  l.warn_pct = 10;
  l.crit_pct = 5;
  // The -r record (in the group) and the positional path (in none) resolve
  // against one table, so both point at the entry of small.
  run_result r =
      run({"-g", "G", "-w", "10%", "-c", "5%", "-r", "^@ROOT@/small$", "@ROOT@/small"});
  EXPECT_EQ(r.out, status_line("OK", disk_text("G", f, "MiB"),
                               " " + space_perfdata("G", f, "MiB", l)))
      << r;
  EXPECT_EQ(r.exit_status, 0);
}

TEST_F(e2e, GroupMembersOnOneEntryByDeviceAreReportedOnce) {
  // A tmpfs whose device text is small's mount point: the record named by
  // small's mount point resolves by device to it, and so does the record of
  // its own mount point.
  std::string other = mount("other", 8 * MiB, 1000, 0, small);
  ASSERT_FALSE(other.empty());
  disk_figures o = fig(other);
  disk_figures twice = group_figures({o, o});
  levels l;
  l.warn_pct = 10;
  l.crit_pct = 5;
  run_result r = run({"-g", "G", "-w", "10%", "-c", "5%", "-r", "^@ROOT@/(small|other)$"});
  EXPECT_EQ(r.out, status_line("OK", disk_text("G", twice, "MiB"),
                               " " + space_perfdata("G", twice, "MiB", l)))
      << r;
  EXPECT_EQ(r.exit_status, 0);
}

}  // namespace
}  // namespace volprobe::test
