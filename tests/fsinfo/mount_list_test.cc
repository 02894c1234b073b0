// SPDX-License-Identifier: GPL-3.0-or-later
#include <cerrno>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "fsinfo/fsinfo.h"

namespace volprobe {
namespace {

// Mount tables are read from fixture files and compared entry by entry: order, duplicates, decoded
// escapes and the remote flag. Since an empty list can mean an empty table or a failed read, the
// tests also check errno, which is 0 after success. Others cover the rule for remote file systems
// by itself, the store that keeps tables in place as it grows, and the running system's own table.
std::string fixture(const char* name) {
  return std::string(VOLPROBE_FIXTURE_DIR) + "/mtab/" + name;
}

mount_entries read_fixture(const char* name) {
  return read_file_system_list_from(fixture(name).c_str());
}

// A colon anywhere in the device makes it remote whatever the type, so even "/dev/x:y" on xfs
// counts. A double slash counts only with the types smbfs and cifs, matched by exact case.
TEST(RemoteFs, ColonOrDoubleSlashShareOfSmbType) {
  struct Case { const char* device; const char* type; bool remote; };
  const Case cases[] = {
      {"host:/export", "nfs", true},   {"host:/export", "ext4", true},
      {"/dev/x:y", "xfs", true},       {"//server/share", "cifs", true},
      {"//server/share", "smbfs", true}, {"//server/share", "nfs", false},
      {"//server/share", "CIFS", false}, {"/server/share", "cifs", false},
      {"/dev/sda1", "ext4", false},    {"tmpfs", "tmpfs", false},
      {"", "", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_remote_fs(c.device, c.type), c.remote) << c.device << " " << c.type;
}

using Flags = std::vector<std::tuple<std::string, bool>>;  // dir, remote

Flags flags_of(const mount_entries& list) {
  Flags out;
  for (const auto& e : list) out.emplace_back(e.mount_dir, e.is_remote);
  return out;
}

TEST(ReadFileSystemList, ClassifiesRemoteEntries) {
  const Flags want = {
      {"/home", true},       {"/mnt/cifs", true},
      {"/mnt/smb", true},    {"/mnt/other", false},
      {"/", false},          {"/mnt/odd", true},
  };
  EXPECT_EQ(flags_of(read_fixture("remote.mtab")), want);
}

TEST(ReadFileSystemList, KeepsTableOrderDuplicatesAndDecodesEscapes) {
  mount_entries list = read_fixture("order.mtab");
  // Checked straight after the read, before another call can change errno.
  EXPECT_EQ(errno, 0);
  struct Want { const char* device; const char* dir; const char* type; };
  const Want want[] = {
      {"/dev/sda1", "/", "ext4"},
      {"/dev/sdb1", "/data", "xfs"},
      {"/dev/sda1", "/srv/again", "ext4"},
      {"/dev/sdc1", "/media/My Disk", "vfat"},
  };
  // Stops the test on a mismatch, since the loop indexes both lists by the same number.
  ASSERT_EQ(list.size(), std::size(want));
  for (size_t i = 0; i < list.size(); ++i) {
    const mount_entry& e = list[i];
    EXPECT_EQ(e.device, want[i].device) << i;
    EXPECT_EQ(e.mount_dir, want[i].dir) << i;
    EXPECT_EQ(e.fs_type, want[i].type) << i;
    EXPECT_FALSE(e.is_remote) << i;
  }
}

TEST(MountStore, KeepsEveryTableItWasGivenInPlace) {
  mount_store store;
  const mount_list first = store.add(read_fixture("order.mtab"));
  // Kept as a raw pointer: after a hundred more tables it must still point to the same entry with
  // its text intact, which storage that moves its entries when it grows would break.
  const mount_entry* root = first[0];
  std::vector<mount_list> later;
  for (int i = 0; i < 100; ++i) later.push_back(store.add(read_fixture("remote.mtab")));
  // 4 entries from the first table and 6 from each of the hundred others, 604 in all; tables with
  // the same content are not merged.
  EXPECT_EQ(store.size(), 4u + 100 * 6);
  EXPECT_EQ(first[0], root);
  EXPECT_EQ(root->mount_dir, "/");
  EXPECT_EQ(first[3]->mount_dir, "/media/My Disk");
  ASSERT_EQ(later[99].size(), 6u);
  EXPECT_EQ(later[99][5]->mount_dir, "/mnt/odd");
  EXPECT_NE(later[0][5], later[99][5]) << "each table has entries of its own";
}

TEST(ReadFileSystemList, EmptyTableGivesEmptyList) {
  // Set to an error beforehand, so the 0 below shows that a successful read resets errno and does
  // not merely leave it alone.
  errno = EINVAL;
  EXPECT_TRUE(read_fixture("empty.mtab").empty());
  EXPECT_EQ(errno, 0);
}

TEST(ReadFileSystemList, MissingTableGivesEmptyListWithErrno) {
  errno = 0;
  EXPECT_TRUE(read_fixture("no-such.mtab").empty());
  // The counterpart of the empty table: the list looks the same, and errno alone tells that the
  // read failed.
  EXPECT_EQ(errno, ENOENT);
}

TEST(ReadFileSystemList, SystemTableReadsTheProcessMounts) {
  // "/etc/mtab", or the kernel's table without it, is the running system's
  // table; it always holds the root.
  mount_entries list = read_file_system_list_from(mount_table_file(mount_table_path));
  bool has_root = false;
  for (const auto& e : list) has_root = has_root || e.mount_dir == "/";
  EXPECT_TRUE(has_root);
}

}  // namespace
}  // namespace volprobe
