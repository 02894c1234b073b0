// SPDX-License-Identifier: GPL-3.0-or-later
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "fsinfo/fsinfo.h"
#include "fsinfo/mount_lines.h"
#include "support/sandbox.h"

namespace volprobe {
namespace {

std::string fixture(const char* name) {
  return std::string(VOLPROBE_FIXTURE_DIR) + "/mtab/" + name;
}

// The path is a temporary string that lives until the call returns, so its c_str() stays valid for
// the read.
mount_entries read_fixture(const char* name) {
  return read_file_system_list_from(fixture(name).c_str());
}

// A colon in the device is enough whatever the type, even in /dev/x:y. A leading double slash
// counts only with cifs or smbfs, in lower case. FUSE types must match as a whole: fuse.s3fs is
// remote, fuse.s3fs-x and a bare fuse are not.
TEST(RemoteFs, ColonDoubleSlashShareOfSmbTypeOrNetworkFuseType) {
  struct Case { const char* device; const char* type; bool remote; };
  const Case cases[] = {
      {"host:/export", "nfs", true},   {"host:/export", "ext4", true},
      {"/dev/x:y", "xfs", true},       {"//server/share", "cifs", true},
      {"//server/share", "smbfs", true}, {"//server/share", "nfs", false},
      {"//server/share", "CIFS", false}, {"/server/share", "cifs", false},
      {"/dev/sda1", "ext4", false},    {"tmpfs", "tmpfs", false},
      {"", "", false},
      {"s3fs", "fuse.s3fs", true},     {"bucket", "fuse.gcsfuse", true},
      {"ceph-fuse", "fuse.ceph-fuse", true}, {"remote", "fuse.rclone", true},
      {"sshfs", "fuse.sshfs", true},   {"/dev/fuse", "fuse.glusterfs", true},
      {"ceph", "fuse.ceph", true},     {"gvfsd-fuse", "fuse.gvfsd-fuse", false},
      {"bindfs", "fuse.bindfs", false}, {"/dev/sdb1", "fuseblk", false},
      {"sshfs", "fuse", false},        {"s3fs", "fuse.s3fs-x", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_remote_fs(c.device, c.type), c.remote) << c.device << " " << c.type;
}

using Flags = std::vector<std::tuple<std::string, bool>>;  // dir, remote

// Keeps only the mount point and the flag, in table order, so a comparison also catches lost or
// reordered entries.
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

// /dev/sda1 is mounted at two places and both entries must stay. The escaped space in /media/My
// Disk must come out as a real one.
TEST(ReadFileSystemList, KeepsTableOrderDuplicatesAndDecodesEscapes) {
  mount_entries list = read_fixture("order.mtab");
  // Checked right after the read, before another call can change errno.
  EXPECT_EQ(errno, 0);
  struct Want { const char* device; const char* dir; const char* type; };
  const Want want[] = {
      {"/dev/sda1", "/", "ext4"},
      {"/dev/sdb1", "/data", "xfs"},
      {"/dev/sda1", "/srv/again", "ext4"},
      {"/dev/sdc1", "/media/My Disk", "vfat"},
  };
  // Fatal on a mismatch, because the loop indexes `want` by the length of `list`.
  ASSERT_EQ(list.size(), std::size(want));
  for (size_t i = 0; i < list.size(); ++i) {
    const mount_entry& e = list[i];
    EXPECT_EQ(e.device, want[i].device) << i;
    EXPECT_EQ(e.mount_dir, want[i].dir) << i;
    EXPECT_EQ(e.fs_type, want[i].type) << i;
    EXPECT_FALSE(e.is_remote) << i;
  }
}

// The store hands out lists of pointers to entries that it keeps. Adding a hundred more tables
// must not move the earlier ones, or the pointers in `first` would dangle.
TEST(MountStore, KeepsEveryTableItWasGivenInPlace) {
  mount_store store;
  const mount_list first = store.add(read_fixture("order.mtab"));
  const mount_entry* root = first[0];
  std::vector<mount_list> later;
  for (int i = 0; i < 100; ++i) later.push_back(store.add(read_fixture("remote.mtab")));
  // Four entries of order.mtab and a hundred times the six of remote.mtab: 604.
  EXPECT_EQ(store.size(), 4u + 100 * 6);
  EXPECT_EQ(first[0], root);
  EXPECT_EQ(root->mount_dir, "/");
  EXPECT_EQ(first[3]->mount_dir, "/media/My Disk");
  ASSERT_EQ(later[99].size(), 6u);
  EXPECT_EQ(later[99][5]->mount_dir, "/mnt/odd");
  // Reading the same fixture again must not share or replace entries, although their contents are
  // equal.
  EXPECT_NE(later[0][5], later[99][5]) << "each table has entries of its own";
}

TEST(ReadFileSystemList, EmptyTableGivesEmptyList) {
  // A stale error, which a successful read has to clear: errno is what tells an empty table from
  // one that could not be read.
  errno = EINVAL;
  EXPECT_TRUE(read_fixture("empty.mtab").empty());
  EXPECT_EQ(errno, 0);
}

TEST(ReadFileSystemList, MissingTableGivesEmptyListWithErrno) {
  errno = 0;
  EXPECT_TRUE(read_fixture("no-such.mtab").empty());
  EXPECT_EQ(errno, ENOENT);
}

TEST(ReadFileSystemList, SystemTableReadsTheProcessMounts) {
  // "/etc/mtab", or the kernel's table without it, is the running system's
  // table; it holds the root wherever the root is a mount point.
  if (std::string why_not = test::root_mount_reason(); !why_not.empty()) GTEST_SKIP() << why_not;
  mount_entries list = read_file_system_list_from(mount_table_file(mount_table_path));
  bool has_root = false;
  // Looks through the whole table, since the root need not come first.
  for (const auto& e : list) has_root = has_root || e.mount_dir == "/";
  EXPECT_TRUE(has_root);
}

// The kernel's table read as the run reads it: the entries of the mounts
// text, each with the device number of its filesystem, or with none where
// a source that the mounts text cannot carry alike makes the reader read
// that text instead.
TEST(KernelTable, EntriesOfTheMountsTextWithTheirDevices) {
  struct sources_case {
    const char* name;
    std::vector<std::string> sources;  // of tmpfs mounts in a private namespace
    bool device_numbers;
    size_t entries_in_scratch;  // its own and those of the mounts seen there
  };
  const sources_case cases[] = {
      {"plain and escaped sources", {"tmpfs", "with space", "tab\there", "back\\slash", "#hash"},
       true, 6},
      // The mounts text starts with the mount point, read as the source.
      {"an empty source", {"tmpfs", ""}, false, 2},
  };
  for (const sources_case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // The inner block ends the sandbox before the next case sets up its own, so the mounts of
      // one case do not count in another.
      test::sandbox sb;
      VOLPROBE_REQUIRE_SANDBOX(sb);
      // The mount points are named `m0 dir`, `m1 dir` and so on; their space has to be decoded as
      // well as the odd characters in the sources.
      for (size_t i = 0; i < c.sources.size(); ++i)
        ASSERT_NE(sb.mount_tmpfs("m" + std::to_string(i) + " dir", 1 << 20, 64, c.sources[i]), "");
      mount_table_watch watch;
      const mount_entries read = watch.read(kernel_mount_table_path);
      // The mounts text, read directly by the line reader, serves as the reference. The pairwise
      // comparison below needs both reads to see the same mounts in the same order.
      const int fd = open(kernel_mount_table_path, O_RDONLY | O_CLOEXEC);
      mount_entries text;
      ASSERT_TRUE(read_mount_lines(fd, text));
      close(fd);
      ASSERT_EQ(read.size(), text.size());
      size_t numbered = 0;
      for (size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(std::tie(read[i].device, read[i].mount_dir, read[i].fs_type, read[i].is_remote),
                  std::tie(text[i].device, text[i].mount_dir, text[i].fs_type, text[i].is_remote));
        struct stat st;
        const std::string dir(read[i].mount_dir);
        // Only mounts below the scratch root are checked against stat; entries elsewhere, or those
        // that stat cannot reach, are passed over and not counted.
        if (!dir.starts_with(sb.root()) || stat(dir.c_str(), &st) != 0) continue;
        // Puts st_dev into the layout of device_id(), major above minor, as dev_t packs the two
        // numbers differently.
        const uint64_t device = uint64_t{major(st.st_dev)} << 32 | minor(st.st_dev);
        // After the fallback to the mounts text each id is 0, since that text carries no device
        // numbers.
        EXPECT_EQ(read[i].device_id(), c.device_numbers ? device : 0) << dir;
        ++numbered;
      }
      // Guards against a loop that skipped everything. Five sources and the scratch mount make 6.
      // With the empty source the columns shift, so that entry's mount point is no longer a path
      // below the root: of three mounts, 2 are counted.
      EXPECT_EQ(numbered, c.entries_in_scratch);
    }
  }
}

}  // namespace
}  // namespace volprobe
