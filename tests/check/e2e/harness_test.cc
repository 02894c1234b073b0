// SPDX-License-Identifier: GPL-3.0-or-later
// The test harness itself: namespaces, test filesystems, the mtab overlay and
// the program runner behave as the end-to-end tests assume.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/expected.h"
#include "support/run.h"
#include "support/sandbox.h"

namespace volprobe::test {
namespace {

TEST(Harness, TmpfsHasTheSizeAndInodesAsked) {
  sandbox sb;
  VOLPROBE_REQUIRE_SANDBOX(sb);
  std::string dir = sb.mount_tmpfs("small", 8 << 20, 1000);
  VOLPROBE_SETUP(sb, dir);
  VOLPROBE_SETUP(sb, sb.fill_file(dir + "/data", 3 << 20));
  auto s = query_fs(dir);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->blocks * s->frsize, 8u << 20);
  EXPECT_EQ((s->blocks - s->bfree) * s->frsize, 3u << 20);
  EXPECT_EQ(s->files, 1000u);
  EXPECT_EQ(s->ffree, 998u);  // the root directory and the file
}

TEST(Harness, Ext4ReservesBlocks) {
  sandbox sb;
  VOLPROBE_REQUIRE_SANDBOX(sb);
  std::string dir = sb.mount_ext4("ext", 32 << 20, 5);
  VOLPROBE_SETUP(sb, dir);
  auto s = query_fs(dir);
  ASSERT_TRUE(s);
  EXPECT_LT(s->bavail, s->bfree);
}

TEST(Harness, MtabOverlayIsPrivateAndRewritable) {
  sandbox sb;
  VOLPROBE_REQUIRE_SANDBOX(sb);
  VOLPROBE_SETUP(sb, sb.set_mtab("dev1 @ROOT@ tmpfs rw 0 0\n"));
  auto read = [] {
    std::ifstream in("/etc/mtab");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  EXPECT_EQ(read(), "dev1 " + sb.root() + " tmpfs rw 0 0\n");
  VOLPROBE_SETUP(sb, sb.set_mtab("dev2 / ext4 rw 0 0\n"));
  EXPECT_EQ(read(), "dev2 / ext4 rw 0 0\n");
}

TEST(Harness, RunnerCapturesOutputStatusAndSignal) {
  run_options o;
  o.input = "in\n";
  o.env = {"VP_X=42"};
  run_result r = run_program("/bin/sh", {"-c", "cat; echo $VP_X; echo err >&2; exit 7"}, o);
  EXPECT_EQ(r.out, "in\n42\n") << r;
  EXPECT_EQ(r.err, "err\n");
  EXPECT_EQ(r.exit_status, 7);
  r = run_program("/bin/sh", {"-c", "kill -TERM $$"});
  EXPECT_EQ(r.signal, SIGTERM) << r;
  EXPECT_EQ(r.exit_status, -1);
}

TEST(Harness, RunnerKillsAHang) {
  run_options o;
  o.kill_after_seconds = 1;
  run_result r = run_program("/bin/sleep", {"30"}, o);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.signal, SIGKILL);
}

TEST(Harness, HangingFilesystemBlocksQueries) {
  sandbox sb;
  VOLPROBE_REQUIRE_SANDBOX(sb);
  std::string dir = sb.mount_hanging_fs("hang");
  VOLPROBE_SETUP(sb, dir);
  run_options o;
  o.kill_after_seconds = 1;
  run_result r = run_program("/usr/bin/stat", {"-f", dir}, o);
  EXPECT_TRUE(r.timed_out) << r;
}

TEST(Harness, PercentRoundsUpToHundredths) {
  EXPECT_EQ(calculate_percent(1, 3), 33.34);
  EXPECT_EQ(calculate_percent(2, 3), 66.67);
  EXPECT_EQ(calculate_percent(0, 7), 0);
  EXPECT_EQ(calculate_percent(5, 0), -1);
}

TEST(Harness, ExpectedTextsFollowTheFormats) {
  disk_figures f;
  f.free_units = 5500;
  f.used_units = 4000;
  f.total_units = 10000;
  f.free_pct = 57.89;
  f.used_inodes_pct = 8.45;
  f.free_inodes_pct = 91.55;
  EXPECT_EQ(disk_text("/var", f, "MiB"), " /var 5500 MiB (57.89% inode=92%);");
  EXPECT_EQ(disk_text("/var", f, "MiB", "WARNING"),
            " WARNING [ /var 5500 MiB (57.89% inode=92%)];");
  levels l;
  l.warn_pct = 10;
  l.crit_pct = 5;
  EXPECT_EQ(space_perfdata("/var", f, "MiB", l), "/var=4000MiB;9000;9500;0;10000");
  EXPECT_EQ(perf_entry("/my disk", 1, "B", {}, {}, 0, 2), "'/my disk'=1B;;;0;2");
}

}  // namespace
}  // namespace volprobe::test
