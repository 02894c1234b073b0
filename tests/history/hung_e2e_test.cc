// SPDX-License-Identifier: GPL-3.0-or-later
// A filesystem that never answers has no history, as root and as nobody:
// neither in the run that waits for it nor in the runs that meet that
// query in the record; the filesystem beside it has its own as usual.
#include "history/run_sandbox.h"

namespace volprobe::test {
namespace {

TEST_P(HistoryRun, AFilesystemThatNeverAnswersHasNoHistory) {
  const std::string disk = sb_->mount_tmpfs("disk", 64 * MiB, 1000, "history-disk");
  VOLPROBE_SETUP(*sb_, disk);
  const std::string hung = sb_->mount_hanging_fs("hung");
  VOLPROBE_SETUP(*sb_, hung);
  const std::string dir = GetParam().history_dir;
  const std::string name = history_name(disk, "history-disk");
  // The first run waits for the filesystem half of its -t, the second
  // meets the first one's query in the record; neither takes longer than
  // its -t for the history.
  for (int i = 0; i < 2; ++i) {
    const run_result r = run({"--predict", "--keep-going", "-t", "4", "-w", "10%", "-c", "5%",
                              "-p", disk, "-p", hung});
    EXPECT_NE(r.out.find("/tmp/volprobe-e2e/disk 64 MiB"), std::string::npos) << r;
    if (i == 0) {
      EXPECT_GE(r.exit_seconds, 1.9) << r;
    }
    EXPECT_LE(r.exit_seconds, 4.5) << r;
    EXPECT_EQ(listing(dir), name + " pruned summary") << "run " << i;
  }
  const run_result alone = run({"--predict", "-t", "2", "-w", "10%", "-c", "5%", "-p", hung});
  EXPECT_NE(alone.exit_status, 0) << alone;
  EXPECT_GE(alone.exit_seconds, 1.9) << alone;
  EXPECT_LE(alone.exit_seconds, 2.5) << alone;
  EXPECT_EQ(listing(dir), name + " pruned summary");
}

INSTANTIATE_TEST_SUITE_P(Accounts, HistoryRun, history_accounts,
                         [](const auto& info) { return std::string(info.param.name); });

// A history place on a filesystem that may never answer is passed over
// unlooked at: runs of an account whose XDG_STATE_HOME lies on a FUSE
// filesystem that never answers measure as ever, each well within its -t,
// and keep their histories in the account's next place.
using HistoryPlaceRun = HistoryRun;

TEST_P(HistoryPlaceRun, OnAFilesystemThatMayNeverAnswerIsPassedOver) {
  const std::string disk = sb_->mount_tmpfs("disk", 64 * MiB, 1000, "history-disk");
  VOLPROBE_SETUP(*sb_, disk);
  const std::string hung = sb_->mount_hanging_fs("hung");
  VOLPROBE_SETUP(*sb_, hung);
  run_options o;
  o.as_account = GetParam().as;
  o.env = {"XDG_STATE_HOME=" + hung + "/state"};
  for (int i = 0; i < 3; ++i) {
    const run_result r = run_volprobe({"--predict", "-t", "3", "-w", "10%", "-c", "5%", "-p", disk}, o);
    EXPECT_EQ(r.exit_status, 0) << r;
    EXPECT_TRUE(r.out.starts_with("DISK OK - free space: /tmp/volprobe-e2e/disk 64 MiB")) << r;
    EXPECT_LT(r.exit_seconds, 1.5) << r;
  }
  EXPECT_EQ(listing(GetParam().history_dir),
            history_name(disk, "history-disk") + " pruned summary");
}

INSTANTIATE_TEST_SUITE_P(ServiceAccount, HistoryPlaceRun,
                         testing::Values(account_case{"nobody", nobody,
                                                      "/var/lib/volprobe-users/65534"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace volprobe::test
