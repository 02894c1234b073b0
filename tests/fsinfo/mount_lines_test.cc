// SPDX-License-Identifier: GPL-3.0-or-later
// The line reader gives what the system library's reader gives, text by text.
#include <fcntl.h>
#include <mntent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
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
  // The unnamed stream closes at the end of its statement, so the whole text is in the file before
  // a reader opens it.
  explicit text_file(const std::string& text) {
    EXPECT_EQ(dir_.error(), "");
    std::ofstream(path_, std::ios::binary) << text;
  }
  const char* path() const { return path_.c_str(); }

 private:
  // Must stay declared before path_, which is built from it: members are initialised in the order
  // of their declaration.
  test::temp_dir dir_{"mount-lines"};
  std::string path_ = dir_ / "table";
};

// The library gives no remote flag, so is_remote_fs works it out from the library's strings; the
// line reader's own flag is compared with that.
std::vector<Entry> by_library(const char* path) {
  std::vector<Entry> out;
  FILE* table = setmntent(path, "r");
  EXPECT_NE(table, nullptr);
  // getmntent reuses its storage on the next call, so the strings are copied into the entry before
  // the loop goes on.
  while (const mntent* e = getmntent(table)) {
    out.emplace_back(e->mnt_fsname, e->mnt_dir, e->mnt_type,
                     is_remote_fs(e->mnt_fsname, e->mnt_type));
  }
  endmntent(table);
  return out;
}

// Gives the same tuples as by_library, so the two results compare with ==. The descriptor stays
// the caller's to close, and the fields become strings while `list` still exists.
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

// No expected entries are written down: the library's answer is the expectation, also for odd
// input such as broken escapes, missing columns and a last line without its newline.
TEST(MountLines, SameEntriesAsTheLibraryReader) {
  const std::string long_dir = "/" + std::string(5000, 'd');
  // The line around this name has 2 + (mount_line_max - 19) + 13 = mount_line_max - 4 bytes before
  // its newline, just under the limit. The x's added in the second line of that case take it past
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
    // Some texts run to thousands of bytes, so a failure shows only the start.
    EXPECT_EQ(by_line_reader(file.path()), by_library(file.path())) << text.substr(0, 200);
  }
}

TEST(MountLines, LinesAcrossManyReads) {
  // Far more than one read's worth, lines of every length around the cut.
  std::string text;
  // The names grow by 13 bytes a line up to 4199 at n = 323, then start again at 12. The text
  // passes a megabyte, and its line ends fall at ever different places in a read.
  for (size_t n = 0; n < 600; ++n)
    text += "dev" + std::to_string(n) + " /m/" + std::string(n * 13 % 4200, 'p') + " tmpfs rw 0 0\n";
  text_file file(text);
  EXPECT_EQ(by_line_reader(file.path()), by_library(file.path()));
}

// The entries of a mountinfo text, with their device numbers; nothing when
// the reader refuses it.
using InfoEntry = std::tuple<std::string, std::string, std::string, bool, uint64_t>;
// A refused text gives nullopt, which differs from an accepted text with no entries. The
// descriptor is closed before either return.
std::optional<std::vector<InfoEntry>> by_info_reader(const std::string& text) {
  text_file file(text);
  int fd = open(file.path(), O_RDONLY);
  EXPECT_GE(fd, 0);
  mount_entries list;
  const bool read = read_mountinfo_lines(fd, list);
  close(fd);
  if (!read) return std::nullopt;
  std::vector<InfoEntry> out;
  for (const mount_entry& e : list)
    out.emplace_back(e.device, e.mount_dir, e.fs_type, e.is_remote, e.device_id());
  return out;
}

// `entries` without a value means that the reader must refuse the text as a whole.
struct info_case {
  const char* name;
  std::string text;
  std::optional<std::vector<InfoEntry>> entries;
};

TEST(MountLines, MountInfoGivesTheMountsEntriesWithTheirDevices) {
  // A device id has the major number in the upper 32 bits and the minor in the lower: 8:1 is
  // 34359738369, and 0:45 is plain 45.
  const uint64_t sda1 = uint64_t{8} << 32 | 1;
  // The name has mount_line_max - 9 bytes. Source, mount point and type with a space between them
  // make 2 + 1 + (mount_line_max - 9) + 1 + 5 = mount_line_max for the source `xx`. One more byte,
  // `xxx`, must be refused.
  const std::string long_dir = "/" + std::string(mount_line_max - 10, 'd');
  const info_case cases[] = {
      {"two lines",
       "21 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
       "22 21 0:45 / /run rw,nosuid - tmpfs tmpfs rw,size=1024k\n",
       std::vector<InfoEntry>{{"/dev/sda1", "/", "ext4", false, sda1},
                              {"tmpfs", "/run", "tmpfs", false, uint64_t{45}}}},
      {"no optional fields, escapes, remote, no line end",
       "30 1 0:50 /sub /a\\040b\\011c\\012d\\134e rw - nfs4 host:/x\\040y rw",
       std::vector<InfoEntry>{{"host:/x y", "/a b\tc\nd\\e", "nfs4", true, uint64_t{50}}}},
      {"several optional fields, a type with its subtype",
       "31 1 0:51 / /f rw shared:3 master:2 propagate_from:1 - fuse.sshfs me@h:/ rw\n",
       std::vector<InfoEntry>{{"me@h:/", "/f", "fuse.sshfs", true, uint64_t{51}}}},
      {"the three columns just within a line of the mounts text",
       "32 1 259:7 / " + long_dir + " rw - tmpfs xx rw\n",
       std::vector<InfoEntry>{{"xx", long_dir, "tmpfs", false, uint64_t{259} << 32 | 7}}},
      {"the three columns past it", "32 1 259:7 / " + long_dir + " rw - tmpfs xxx rw\n",
       std::nullopt},
      {"an empty source", "33 1 0:52 / /e rw - tmpfs  rw\n", std::nullopt},
      {"a source read as a comment", "34 1 0:53 / /h rw - tmpfs #x rw\n", std::nullopt},
      {"no separator", "35 1 0:54 / /s rw shared:1 tmpfs x rw\n", std::nullopt},
      {"a dash for the options, no separator after them", "38 1 0:56 / /m - tmpfs x rw\n",
       std::nullopt},
      {"an empty field before the separator", "39 1 0:57 / /q rw  - tmpfs y rw\n",
       std::vector<InfoEntry>{{"y", "/q", "tmpfs", false, uint64_t{57}}}},
      {"a separator without a space after it", "40 1 0:58 / /r rw -\n", std::nullopt},
      {"no super options", "36 1 0:55 / /o rw - tmpfs x\n", std::nullopt},
      {"a device number that is none", "37 1 x / /d rw - tmpfs x rw\n",
       std::vector<InfoEntry>{{"x", "/d", "tmpfs", false, uint64_t{0}}}},
  };
  // A bad device number does not refuse the text, unlike a missing separator: that entry is kept
  // with id 0.
  for (const info_case& c : cases) EXPECT_EQ(by_info_reader(c.text), c.entries) << c.name;
}

// The expected entries are built along with the text, since the library reader does not read this
// format. With major 0 and minor n, the device id is n itself.
TEST(MountLines, MountInfoLinesAcrossManyReads) {
  std::string text;
  std::vector<InfoEntry> expected;
  for (uint64_t n = 0; n < 600; ++n) {
    // Names and options repeat with different periods, so that the separator and the line end move
    // independently across the reads.
    const std::string dir = "/m/" + std::string(n * 13 % 4000, 'p');
    text += std::to_string(n) + " 1 0:" + std::to_string(n) + " / " + dir + " rw shared:" +
            std::to_string(n) + " - tmpfs dev" + std::to_string(n) + " rw," +
            std::string(n * 7 % 900, 'o') + "\n";
    expected.emplace_back("dev" + std::to_string(n), dir, "tmpfs", false, n);
  }
  EXPECT_EQ(by_info_reader(text), expected);
}

TEST(MountLines, ReadErrorIsReported) {
  mount_entries list;
  // Cleared first, so that an earlier error cannot pass for the one expected from descriptor -1.
  errno = 0;
  EXPECT_FALSE(read_mount_lines(-1, list));
  EXPECT_EQ(errno, EBADF);
  EXPECT_TRUE(list.empty());
}

}  // namespace
}  // namespace volprobe
