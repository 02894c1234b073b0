// SPDX-License-Identifier: GPL-3.0-or-later
// A group is reported once, with every member counted, even when two of its
// records resolve to the very same mount entry; a path without the group on
// that entry was measured with the group and is skipped.
#include "e2e.h"

namespace volprobe::test {
namespace {

TEST_F(e2e, PathOnTheEntryOfAGroupIsMeasuredWithTheGroup) {
  VOLPROBE_REQUIRE_SYSTEM_TABLE(small);
  // The -r record (in the group) and the positional path (in none) resolve
  // against one table, so both point at the entry of small.
  expect_run({"-g", "G", "-w", "10%", "-c", "5%", "-r", "^@ROOT@/small$", "@ROOT@/small"},
             "DISK OK - free space: G 5 MiB (62.50% inode=100%);| G=3MiB;7;7;0;8\n", 0);
}

TEST_F(e2e, GroupMembersOnOneEntryByDeviceAreReportedOnce) {
  VOLPROBE_REQUIRE_SYSTEM_TABLE(small);
  // An empty 8 MiB tmpfs whose device text is small's mount point: the
  // record named by small's mount point resolves by device to it, and so
  // does the record of its own mount point. The group counts it twice.
  ASSERT_FALSE(mount("other", 8 * MiB, 1000, 0, small).empty());
  expect_run({"-g", "G", "-w", "10%", "-c", "5%", "-r", "^@ROOT@/(small|other)$"},
             "DISK OK - free space: G 16 MiB (100.00% inode=100%);| G=0MiB;14;15;0;16\n", 0);
}

}  // namespace
}  // namespace volprobe::test
