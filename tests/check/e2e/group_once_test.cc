// SPDX-License-Identifier: GPL-3.0-or-later
// A group is reported once, with every member counted, even when two of its
// records resolve to the very same mount entry; a path without the group on
// that entry was measured with the group and is skipped; a member that -x
// names counts in no sum.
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

// A member that -x names, by device or by mount point, is left out of its
// group's sums as it is left out of the report alone: small (8 MiB, 5 free)
// and big (64 MiB, 48 free) at -w 70% -c 5%, the group of both 73.61% free.
TEST_F(e2e, ExcludedDeviceCountsInNoGroup) {
  ASSERT_NO_FATAL_FAILURE(use_mtab("basic.mtab"));
  const std::vector<std::string> group = {"-w", "70%", "-c", "5%", "-g", "grp",
                                          "-p", "@ROOT@/small", "-p", "@ROOT@/big"};
  const std::string small_alone = "DISK WARNING - free space: grp 5 MiB (62.50% inode=100%);"
                                  "| grp=3MiB;2;7;0;8\n";
  const std::string big_alone = "DISK OK - free space: grp 48 MiB (75.00% inode=100%);"
                                "| grp=16MiB;19;60;0;64\n";
  struct exclusion_case {
    std::vector<std::string> excluded;
    std::string out;
    int status;
  };
  const exclusion_case cases[] = {
      {{}, "DISK OK - free space: grp 53 MiB (73.61% inode=100%);| grp=19MiB;21;68;0;72\n", 0},
      {{"-x", "big-dev"}, small_alone, 1},
      {{"-x", "@ROOT@/big"}, small_alone, 1},
      {{"-x", "small-dev"}, big_alone, 0},  // the first member: the next one carries
      {{"-x", "small-dev", "-x", "@ROOT@/big"}, "DISK UNKNOWN - free space:|\n", 3},
  };
  for (const exclusion_case& c : cases) {
    std::vector<std::string> args = c.excluded;
    args.insert(args.end(), group.begin(), group.end());
    expect_run(args, c.out, c.status);
  }
}

}  // namespace
}  // namespace volprobe::test
