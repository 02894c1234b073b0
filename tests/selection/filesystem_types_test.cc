// SPDX-License-Identifier: GPL-3.0-or-later
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "selection/filesystem_types.h"

namespace volprobe {
namespace {

// Covers two separate ways a filesystem type is kept out of a run: the default exclusion list,
// which must hold exactly these two types in any order, and the test applied while seeding, which
// depends on two flags. A type can be subject to one, both or neither.
TEST(FilesystemTypes, EveryRunExcludesTheDefaultTypes) {
  EXPECT_THAT(default_excluded_types(),
              ::testing::UnorderedElementsAre("iso9660", "fuse.gvfsd-fuse"));
}

// Seeding leaves out a type by --skip-fake-fs and -l (the columns: neither,
// --skip-fake-fs, -l, both).
TEST(FilesystemTypes, SeedingLeavesOutFakeTypesAndTheAutomounter) {
  struct type_case {
    const char* type;
    bool neither, fake, local, both;
  };
  // iso9660 is excluded by default but still seeded, whereas fuse.gvfsd-fuse is in both sets. Of
  // the two cgroup types only "cgroup" counts as fake. With both flags set, a type is left out if
  // either flag alone would do it.
  const type_case cases[] = {
      {"ext4", false, false, false, false},
      {"tmpfs", false, true, false, true},
      {"devtmpfs", false, true, false, true},
      {"proc", false, true, false, true},
      {"cgroup", false, true, false, true},
      {"cgroup2", false, false, false, false},
      {"fuse.gvfsd-fuse", false, true, false, true},
      {"iso9660", false, false, false, false},
      {"autofs", false, false, true, true},
  };
  for (const type_case& c : cases) {
    mount_entry entry;
    entry.fs_type = c.type;
    EXPECT_EQ(left_out_of_seeding(entry, false, false), c.neither) << c.type;
    EXPECT_EQ(left_out_of_seeding(entry, true, false), c.fake) << c.type;
    EXPECT_EQ(left_out_of_seeding(entry, false, true), c.local) << c.type;
    EXPECT_EQ(left_out_of_seeding(entry, true, true), c.both) << c.type;
  }
}

}  // namespace
}  // namespace volprobe
