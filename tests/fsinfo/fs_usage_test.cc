// SPDX-License-Identifier: GPL-3.0-or-later
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fsinfo/fs_usage_detail.h"
#include "fsinfo/fsinfo.h"
#include "support/sandbox.h"

namespace volprobe {
namespace {

// One record is converted twice without a system call. With f_frsize at 0 the block size comes
// from f_bsize, 4096; once f_frsize is 1024 it wins, although f_bsize still holds 4096.
TEST(UsageFromStatvfs, FragmentSizeWithBlockSizeFallback) {
  struct statvfs st {};
  st.f_bsize = 4096;
  st.f_frsize = 0;
  st.f_blocks = 1000;
  st.f_bfree = 600;
  // All bits set must arrive as all 64 bits set, neither clipped nor turned into another number.
  st.f_bavail = ~fsblkcnt_t{0};
  st.f_files = 50;
  st.f_ffree = 20;
  fs_usage u = usage_from_statvfs(st);
  EXPECT_EQ(u.fsu_blocksize, 4096u);
  EXPECT_EQ(u.fsu_blocks, 1000u);
  EXPECT_EQ(u.fsu_free_blocks, 600u);
  EXPECT_EQ(u.fsu_avail_blocks, ~uint64_t{0});
  EXPECT_EQ(u.fsu_files, 50u);
  EXPECT_EQ(u.fsu_free_files, 20u);

  st.f_frsize = 1024;
  st.f_bavail = 500;
  u = usage_from_statvfs(st);
  EXPECT_EQ(u.fsu_blocksize, 1024u);
  EXPECT_EQ(u.fsu_avail_blocks, 500u);
}

// The fields hold different numbers, so a cleared or swapped one shows. fsu_free_blocks is left
// unset here, and the 0 expected below is its initial value.
TEST(GetFsUsage, MissingPathFailsAndLeavesTheRecord) {
  fs_usage u;
  u.fsu_blocksize = 11;
  u.fsu_blocks = 22;
  u.fsu_avail_blocks = 44;
  u.fsu_free_files = 33;
  errno = 0;
  EXPECT_EQ(get_fs_usage("/nonexistent/volprobe/path", u), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(u.fsu_blocksize, 11u);
  EXPECT_EQ(u.fsu_blocks, 22u);
  EXPECT_EQ(u.fsu_free_blocks, 0u);
  EXPECT_EQ(u.fsu_avail_blocks, 44u);
  EXPECT_EQ(u.fsu_free_files, 33u);
}

TEST(GetFsUsage, ReportsATmpfsAsTheSystemDoes) {
  const long page = sysconf(_SC_PAGESIZE);
  test::sandbox sb;
  VOLPROBE_REQUIRE_SANDBOX(sb);
  std::string dir;
  VOLPROBE_SETUP(sb, dir = sb.mount_tmpfs("fs", 256 * page, 64, "volprobe-test"));

  const std::string file = dir + "/data";
  {
    int fd = open(file.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // Whole pages, because tmpfs takes memory page by page: the used space then comes out as
    // exactly 16 pages.
    std::vector<char> bytes(16 * page, 'x');
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
  }

  fs_usage u;
  ASSERT_EQ(get_fs_usage(dir.c_str(), u), 0);
  struct statvfs st;
  ASSERT_EQ(statvfs(dir.c_str(), &st), 0);
  // The same fallback as in the conversion. The counts agree only while nothing writes to the
  // mount between the two calls.
  EXPECT_EQ(u.fsu_blocksize, st.f_frsize ? st.f_frsize : st.f_bsize);
  EXPECT_EQ(u.fsu_blocks, st.f_blocks);
  EXPECT_EQ(u.fsu_free_blocks, st.f_bfree);
  EXPECT_EQ(u.fsu_avail_blocks, st.f_bavail);
  EXPECT_EQ(u.fsu_files, st.f_files);
  EXPECT_EQ(u.fsu_free_files, st.f_ffree);

  // The figures follow the mount options and the one file written.
  EXPECT_EQ(u.fsu_blocks * u.fsu_blocksize, 256u * page);
  EXPECT_EQ((u.fsu_blocks - u.fsu_free_blocks) * u.fsu_blocksize, 16u * page);
  // tmpfs holds back no blocks for the superuser, so both counts are equal.
  EXPECT_EQ(u.fsu_avail_blocks, u.fsu_free_blocks);
  EXPECT_EQ(u.fsu_files, 64u);
  EXPECT_EQ(u.fsu_free_files, 62u);  // the root directory and the file

}

}  // namespace
}  // namespace volprobe
