// SPDX-License-Identifier: GPL-3.0-or-later
// A regular-file mount table counts as unchanged only while its device,
// inode, size and change time are as they were when it was read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "fsinfo/fsinfo.h"
#include "support/temp_dir.h"

namespace volprobe {
namespace {

const char* const table_text =
    "/dev/sda1 / ext4 rw 0 0\n"
    "tmpfs /run tmpfs rw 0 0\n";

class RegularTableWatch : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(scratch.error(), "");
    write(table, table_text);
  }

  static void write(const std::string& file, const std::string& text) {
    std::ofstream(file, std::ios::trunc) << text;
  }

  // Lets the file clock move past the table's change time (by more than a
  // second where it keeps whole seconds only).
  void let_it_settle() {
    struct stat st;
    ASSERT_EQ(stat(table.c_str(), &st), 0);
    auto wait = std::chrono::milliseconds(st.st_ctim.tv_nsec == 0 ? 1100 : 30);
    std::this_thread::sleep_for(wait);
  }

  test::temp_dir scratch{"volprobe-watch"};
  const std::string& dir = scratch.path();
  const std::string table = scratch / "mtab";
};

TEST_F(RegularTableWatch, AnUntouchedTableIsUnchanged) {
  let_it_settle();
  mount_table_watch watch;
  EXPECT_EQ(watch.read(table.c_str()).size(), 2u);
  EXPECT_TRUE(watch.unchanged(table.c_str()));
  EXPECT_TRUE(watch.unchanged(table.c_str())) << "asking does not spoil the answer";
}

TEST_F(RegularTableWatch, ATableChangedInTheTickOfItsReadIsNotTrusted) {
  // Changed in the tick of the file clock in which it is read: a further
  // change in that tick could keep its change time, so it is never taken as
  // unchanged. The change and the read are made again until the file clock
  // is still in the tick of the change after the read (a busy machine may
  // move it on in between, and then the read comes after that tick).
  for (int attempt = 0; attempt < 100; ++attempt) {
    ASSERT_EQ(chmod(table.c_str(), attempt % 2 ? 0644 : 0640), 0);
    mount_table_watch watch;
    EXPECT_EQ(watch.read(table.c_str()).size(), 2u);
    struct timespec after;
    clock_gettime(CLOCK_REALTIME_COARSE, &after);
    struct stat st;
    ASSERT_EQ(stat(table.c_str(), &st), 0);
    const struct timespec& changed = st.st_ctim;
    if (after.tv_sec > changed.tv_sec ||
        (after.tv_sec == changed.tv_sec && after.tv_nsec > changed.tv_nsec))
      continue;  // the clock moved on: read after the tick of the change
    EXPECT_FALSE(watch.unchanged(table.c_str()));
    return;
  }
  GTEST_SKIP() << "the file clock moved on between every change and read";
}

TEST_F(RegularTableWatch, EveryKindOfChangeIsSeen) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> change;
  };
  const std::string same_size_text =
      "/dev/sdb1 / ext4 rw 0 0\n"
      "tmpfs /srv tmpfs rw 0 0\n";
  const Case cases[] = {
      {"rewritten, same size", [&](const std::string& t) { write(t, same_size_text); }},
      {"appended", [](const std::string& t) {
         std::ofstream(t, std::ios::app) << "proc /proc proc rw 0 0\n";
       }},
      {"mode changed", [](const std::string& t) { chmod(t.c_str(), 0600); }},
      {"replaced", [&](const std::string& t) {
         write(dir + "/new", table_text);
         std::rename((dir + "/new").c_str(), t.c_str());
       }},
      {"removed", [](const std::string& t) { std::remove(t.c_str()); }},
  };
  for (const Case& c : cases) {
    write(table, table_text);
    let_it_settle();
    mount_table_watch watch;
    watch.read(table.c_str());
    ASSERT_TRUE(watch.unchanged(table.c_str())) << c.what;
    c.change(table);
    EXPECT_FALSE(watch.unchanged(table.c_str())) << c.what;
  }
}

TEST(TableWatch, NothingReadNothingUnchanged) {
  mount_table_watch watch;
  EXPECT_FALSE(watch.unchanged("/proc/self/mounts"));
  watch.read("/nonexistent/mtab");
  EXPECT_FALSE(watch.unchanged("/nonexistent/mtab"));
}

}  // namespace
}  // namespace volprobe
