// SPDX-License-Identifier: GPL-3.0-or-later
// Time until full through the built program, as root and as a service
// account without a login session: a filesystem with six hours of history
// written in the history file's format, filled between two runs, shows the
// time left in its entry, its state and its performance data; one without
// history says under -v that it is collecting; a service with inode
// thresholds has their forecast after one without began the bucket.
#include <fcntl.h>

#include <string>
#include <vector>

#include "history/run_sandbox.h"

namespace volprobe::test {
namespace {

// Makes directory `path` with exactly `mode`, owned by `uid`; empty or why not.
std::string make_dir(const std::string& path, mode_t mode, uid_t uid = 0) {
  if (mkdir(path.c_str(), 0700) != 0 || chmod(path.c_str(), mode) != 0 ||
      chown(path.c_str(), uid, uid) != 0)
    return errno_text("mkdir " + path);
  return {};
}

// The history runs' sandbox, with the account's history directory made
// beforehand for the history a test writes there.
class PredictRun : public HistoryRun {
 protected:
  void SetUp() override {
    HistoryRun::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const account_case& c = GetParam();
    ASSERT_EQ(make_dir(c.history_dir, 0700, c.as ? c.as->uid : 0), "");
  }

  // Writes the history of the tmpfs mounted at `dir` from `source`: the 71
  // buckets before now's, used space rising 0.5 MiB a bucket to 70 MiB at
  // now (of 100 MiB), used inodes `inodes_per_bucket` more a bucket, owned
  // by the account.
  void write_history(const std::string& dir, const std::string& source,
                     uint64_t inodes_per_bucket = 0) {
    struct statvfs st {};
    ASSERT_EQ(statvfs(dir.c_str(), &st), 0) << errno_text(dir);
    const std::string key = history::identity_key({"tmpfs", source, st.f_fsid}, boot_id());
    const std::string file = std::string(GetParam().history_dir) + "/" + history::file_name(key);
    std::vector<unsigned char> bytes(history::file_size);
    const auto header = history::encode_header(key);
    std::copy(header.begin(), header.end(), bytes.begin());
    const int64_t now_start = history::bucket_start(std::time(nullptr));
    const auto newest = history::encode_newest(now_start - history::bucket_seconds);
    std::copy(newest.begin(), newest.end(), bytes.begin() + history::newest_offset);
    for (int64_t k = 1; k <= 71; ++k) {
      const uint64_t used = 70 * MiB - static_cast<uint64_t>(k) * MiB / 2;
      const uint64_t inodes = 2 + static_cast<uint64_t>(71 - k) * inodes_per_bucket;
      const history::bucket b{now_start - k * history::bucket_seconds, 100 * MiB - used, used,
                              1000 - inodes, inodes};
      const auto slot = history::encode_slot(b);
      std::copy(slot.begin(), slot.end(),
                bytes.begin() + static_cast<std::ptrdiff_t>(history::slots_offset +
                                                            history::slot_size *
                                                                history::slot_of(b.start)));
    }
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << errno_text(file);
    const uid_t uid = GetParam().as ? GetParam().as->uid : 0;
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ASSERT_EQ(fchown(fd, uid, uid), 0);
    close(fd);
  }

  void expect_run(const std::vector<std::string>& args, const std::string& out, int status) {
    const run_result r = run(args);
    EXPECT_EQ(r.out, out) << r;
    EXPECT_EQ(r.exit_status, status) << r;
  }
};

TEST_P(PredictRun, FullInFromTheHistoryAsTheDiskFills) {
  const std::string disk = sb_->mount_tmpfs("disk", 100 * MiB, 1000, "predict-disk");
  ASSERT_FALSE(disk.empty()) << sb_->error();
  ASSERT_TRUE(sb_->fill_file(disk + "/data", 64 * MiB)) << sb_->error();
  write_history(disk, "predict-disk");

  // 36 MiB left at 0.5 MiB in 5 minutes: full in 6 hours, within the
  // warning horizon with less than 40% free.
  expect_run({"--predict", "-w", "10%", "-c", "5%", "-p", disk},
             "DISK WARNING - free space: /tmp/volprobe-e2e/disk 36 MiB (36.00% inode=100%, "
             "full in 6h);| /tmp/volprobe-e2e/disk=64MiB;90;95;0;100 "
             "/tmp/volprobe-e2e/disk_time_left=21600s;86400:;14400:;0\n",
             1);
  // Filled to 81 MiB: full within the critical horizon with less than 20%
  // free, while the static thresholds see nothing.
  ASSERT_TRUE(sb_->fill_file(disk + "/data", 81 * MiB)) << sb_->error();
  expect_run({"--predict", "-w", "10%", "-c", "5%", "-p", disk},
             "DISK CRITICAL - free space: /tmp/volprobe-e2e/disk 19 MiB (19.00% inode=100%, "
             "full in 3h);| /tmp/volprobe-e2e/disk=81MiB;90;95;0;100 "
             "/tmp/volprobe-e2e/disk_time_left=11400s;86400:;14400:;0\n",
             2);
  // The horizons judge the disk without a static threshold too.
  expect_run({"--predict", "-p", disk},
             "DISK CRITICAL - free space: /tmp/volprobe-e2e/disk 19 MiB (19.00% inode=100%, "
             "full in 3h);| /tmp/volprobe-e2e/disk=81MiB;;;0;100 "
             "/tmp/volprobe-e2e/disk_time_left=11400s;86400:;14400:;0\n",
             2);
  expect_run({"--predict", "-H", "-w", "10%", "-c", "5%", "-p", disk},
             "Critical: one or more file systems are full within the critical horizon of "
             "--predict\n\n"
             "Status      Free   Avail   Total   Full in    Type   Mount Point           \n"
             "---------------------------------------------------------------------------\n"
             "CRITICAL   19.0%    20MB   105MB        3h   tmpfs   /tmp/volprobe-e2e/disk\n",
             2);
  // Without --predict the run is as it always was.
  expect_run({"-w", "10%", "-c", "5%", "-p", disk},
             "DISK OK - free space: /tmp/volprobe-e2e/disk 19 MiB (19.00% inode=100%);| "
             "/tmp/volprobe-e2e/disk=81MiB;90;95;0;100\n",
             0);
}

TEST_P(PredictRun, InodesForTheServiceThatAsksAfterOneThatDoesNot) {
  const std::string disk = sb_->mount_tmpfs("disk", 100 * MiB, 1000, "predict-disk");
  ASSERT_FALSE(disk.empty()) << sb_->error();
  ASSERT_TRUE(sb_->fill_file(disk + "/data", 64 * MiB)) << sb_->error();
  // 4 inodes more a bucket: the 998 free last 20.8 hours.
  write_history(disk, "predict-disk", 4);
  const std::string space =
      "DISK WARNING - free space: /tmp/volprobe-e2e/disk 36 MiB (36.00% inode=100%, "
      "full in 6h);| /tmp/volprobe-e2e/disk=64MiB;90;95;0;100 "
      "/tmp/volprobe-e2e/disk_time_left=21600s;86400:;14400:;0";
  expect_run({"--predict", "-w", "10%", "-c", "5%", "-p", disk}, space + "\n", 1);
  expect_run({"--predict", "-w", "10%", "-c", "5%", "-W", "10%", "-K", "5%", "-p", disk},
             space + " /tmp/volprobe-e2e/disk_inode_time_left=74850s;86400:;14400:;0\n", 1);
}

TEST_P(PredictRun, CollectingWithoutHistory) {
  const std::string fresh = sb_->mount_tmpfs("fresh", 8 * MiB, 100, "predict-fresh");
  ASSERT_FALSE(fresh.empty()) << sb_->error();
  expect_run({"--predict", "-v", "-w", "10%", "-p", fresh},
             "DISK OK - free space: /tmp/volprobe-e2e/fresh 8 MiB (100.00% inode=99%, "
             "collecting history: 1 of 72 buckets);| /tmp/volprobe-e2e/fresh=0MiB;7;;0;8\n",
             0);
}

INSTANTIATE_TEST_SUITE_P(Accounts, PredictRun, history_accounts,
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace volprobe::test
