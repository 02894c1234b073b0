// SPDX-License-Identifier: GPL-3.0-or-later
// The test harness itself: namespaces, test filesystems, the mtab overlay and
// the program runner behave as the end-to-end tests assume.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/run.h"
#include "support/sandbox.h"

namespace volprobe::test {
namespace {

TEST(Harness, TmpfsHasTheSizeAndInodesAsked) {
  sandbox sb;
  VOLPROBE_REQUIRE_SANDBOX(sb);
  std::string dir = sb.mount_tmpfs("small", 8 << 20, 1000);
  VOLPROBE_SETUP(sb, dir);
  EXPECT_EQ(dir, "/tmp/volprobe-e2e/small");  // the expected output names it
  VOLPROBE_SETUP(sb, sb.fill_file(dir + "/data", 3 << 20));
  auto s = query_fs(dir);
  ASSERT_TRUE(s);
  // Block counts are in units of frsize, so the product is bytes. 8 << 20 is 8388608, a whole
  // number of pages, so exact equality holds.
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
  // bfree counts the blocks reserved for root and bavail leaves them out, so the strict comparison
  // fails if no reserve took effect.
  EXPECT_LT(s->bavail, s->bfree);
}

TEST(Harness, MtabOverlayIsPrivateAndRewritable) {
  sandbox sb;
  VOLPROBE_REQUIRE_SANDBOX(sb);
  VOLPROBE_SETUP(sb, sb.set_mtab("dev1 @ROOT@ tmpfs rw 0 0\n"));
  // Opens the file afresh on each call, so the second check sees the table set after the first.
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
  // cat runs until end of input, so the later commands run only once the runner has closed the
  // pipe after "in\n".
  run_result r = run_program("/bin/sh", {"-c", "cat; echo $VP_X; echo err >&2; exit 7"}, o);
  EXPECT_EQ(r.out, "in\n42\n") << r;
  EXPECT_EQ(r.err, "err\n");
  EXPECT_EQ(r.exit_status, 7);
  // $$ is the shell's own process id, so the program dies by the signal and has no exit code;
  // exit_status is then -1, outside the 0 to 255 a real exit gives.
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
  // -f queries the filesystem, not the file. A separate process takes the block, so the one-second
  // limit can end it without the test itself hanging.
  run_result r = run_program("/usr/bin/stat", {"-f", dir}, o);
  EXPECT_TRUE(r.timed_out) << r;
}

}  // namespace
}  // namespace volprobe::test
