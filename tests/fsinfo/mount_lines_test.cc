// SPDX-License-Identifier: GPL-3.0-or-later
// The line reader gives what the system library's reader gives, text by text.
#include <fcntl.h>
#include <mntent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "fsinfo/mount_lines.h"
#include "support/temp_dir.h"

namespace volprobe {
namespace {

using Entry = std::tuple<std::string, std::string, std::string, bool>;

// A file holding `text`, removed at the end of the test.
class text_file {
 public:
  explicit text_file(const std::string& text) {
    EXPECT_EQ(dir_.error(), "");
    // The stream is a temporary, so the text is flushed and the file closed at the end of this
    // statement, before a reader opens the path.
    std::ofstream(path_, std::ios::binary) << text;
  }
  const char* path() const { return path_.c_str(); }

 private:
  // Must stay declared before path_: members are initialised in this order, and path_ is built
  // from the directory.
  test::temp_dir dir_{"mount-lines"};
  std::string path_ = dir_ / "table";
};

// getmntent reuses its storage on the next call, so the strings are copied into each entry. The
// library has no remote flag; is_remote_fs supplies it from the device and type.
std::vector<Entry> by_library(const char* path) {
  std::vector<Entry> out;
  FILE* table = setmntent(path, "r");
  EXPECT_NE(table, nullptr);
  while (const mntent* e = getmntent(table)) {
    out.emplace_back(e->mnt_fsname, e->mnt_dir, e->mnt_type,
                     is_remote_fs(e->mnt_fsname, e->mnt_type));
  }
  endmntent(table);
  return out;
}

std::vector<Entry> by_line_reader(const char* path) {
  mount_entries list;
  int fd = open(path, O_RDONLY);
  EXPECT_GE(fd, 0);
  EXPECT_TRUE(read_mount_lines(fd, list));
  close(fd);
  std::vector<Entry> out;
  for (const mount_entry& e : list)
    out.emplace_back(e.device, e.mount_dir, e.fs_type, e.is_remote);
  return out;
}

TEST(MountLines, SameEntriesAsTheLibraryReader) {
  const std::string long_dir = "/" + std::string(5000, 'd');
  // Sized to bring a line close to the limit: "d ", this path and " tmpfs rw 0 0" make 2 + (max -
  // 19) + 13 = max - 4 bytes before the newline. The same line with the run of x added goes past
  // the limit.
  const std::string near_limit = "/" + std::string(mount_line_max - 20, 'n');
  const std::string long_options = std::string(6000, 'o') + ",bind";
  const std::string cases[] = {
      "",
      "/dev/vda / ext4 rw,relatime 0 0\nproc /proc proc rw 0 0\n",
      "a\\040b /mnt/with\\040space\\011tab tmpfs rw 0 0\n",
      "x /back\\134slash\\\\twice\\012nl tmpfs rw 0 0\n",
      "x /odd\\04 tmpfs rw 0 0\nx /end\\ tmpfs rw 0 0\n",
      "\n   \n\t\n# a comment\n  # indented comment\nd /m tmpfs rw 0 0\n",
      "  d\t\t/m   tmpfs \t rw 0 0   \t\n",
      "d /m tmpfs rw 0 0 \t ",
      "only-device\nd /m\nd /m t\nd /m t o\nd /m t o 1\n",
      "none /b none rw,bind 0 0\nnone /c none rw 0 0\nnone /d none bindx,xbind 0 0\n",
      "none /e none bind=1 0 0\nnone /f none\nhost:/export /n nfs rw 0 0\n//s/share /s cifs rw 0 0\n",
      "d " + long_dir + " tmpfs rw 0 0\nafter /a tmpfs rw 0 0\n",
      "d " + near_limit + " tmpfs rw 0 0\nd " + near_limit + "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx tmpfs rw 0 0\n",
      "none /g none " + long_options + " 0 0\nnone /h none bind," + long_options + " 0 0\n",
      "d /no-line-end tmpfs rw 0 0",
      "d " + long_dir,
  };
  for (const std::string& text : cases) {
    text_file file(text);
    // Both readers get the same file, so the library's result is the expected value and no table
    // of entries is kept here. The message is cut to 200 bytes because some texts are very long.
    EXPECT_EQ(by_line_reader(file.path()), by_library(file.path())) << text.substr(0, 200);
  }
}

TEST(MountLines, LinesAcrossManyReads) {
  // Far more than one read's worth, lines of every length around the cut.
  std::string text;
  // The directory lengths grow in steps of 13 up to 4199, then start over at 12, so the ends of
  // reads fall at many different places within a line.
  for (size_t n = 0; n < 600; ++n)
    text += "dev" + std::to_string(n) + " /m/" + std::string(n * 13 % 4200, 'p') + " tmpfs rw 0 0\n";
  text_file file(text);
  EXPECT_EQ(by_line_reader(file.path()), by_library(file.path()));
}

TEST(MountLines, ReadErrorIsReported) {
  mount_entries list;
  errno = 0;
  // No file has descriptor -1, so the first read fails with EBADF, and the list must stay empty.
  EXPECT_FALSE(read_mount_lines(-1, list));
  EXPECT_EQ(errno, EBADF);
  EXPECT_TRUE(list.empty());
}

}  // namespace
}  // namespace volprobe
