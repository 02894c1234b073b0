// SPDX-License-Identifier: GPL-3.0-or-later
// The histories as the built program keeps them, as root and as a service
// account without a login session (nobody), each test with a /run and
// /var/lib of its own: services checking one filesystem at once with
// different options leave one history with one bucket, of the same size
// after more runs; without a persistent place the record directory keeps
// it, and -v says it is lost at reboot; a run without --predict writes none.
// Beside the histories the directory holds one summary of constant size;
// a later run of the same bucket writes that alone, and one copied with
// holes to a disk since full costs a run its history, nothing else, and
// a run short of address space makes it or cannot be supervised at all.
#include <fcntl.h>

#include <cerrno>
#include <ctime>
#include <thread>

#include "history/run_sandbox.h"
#include "history/summary_file.h"

namespace volprobe::test {
namespace {

TEST_P(HistoryRun, ServicesAtOnceWithDifferentOptionsMakeOneBucket) {
  const std::string disk = sb_->mount_tmpfs("disk", 64 * MiB, 1000, "history-disk");
  VOLPROBE_SETUP(*sb_, disk);
  VOLPROBE_SETUP(*sb_, sb_->fill_file(disk + "/data", 16 * MiB));
  wait_for_a_fresh_bucket();
  const std::vector<std::vector<std::string>> services = {
      {"--predict", "-w", "10%", "-c", "5%", "-p", disk},
      {"--predict", "-w", "20%", "-c", "10%", "-u", "GiB", "-p", disk},
      {"--predict", "-H", "-w", "10%", "-c", "5%", "-p", disk},
      {"--predict", "-W", "10%", "-K", "5%", "-p", disk},
      {"--predict", "-g", "data", "-w", "10%", "-c", "5%", "-p", disk},
      {"--predict", "--keep-going", "-w", "10%", "-c", "5%", "-p", disk},
      {"--predict=12h,2h", "--trend-window=1h", "-w", "10%", "-c", "5%", "-p", disk},
      {"--predict", "-w", "10%", "-c", "5%", "-r", "^/tmp/volprobe-e2e/d"},
  };
  std::vector<run_result> results(services.size());
  std::vector<std::thread> at_once;
  for (std::size_t i = 0; i < services.size(); ++i)
    at_once.emplace_back([&, i] { results[i] = run(services[i]); });
  for (std::thread& t : at_once) t.join();
  for (const run_result& r : results) EXPECT_LT(r.exit_status, 3) << r;

  const std::string dir = GetParam().history_dir;
  const std::string name = history_name(disk, "history-disk");
  EXPECT_EQ(listing(dir), name + " pruned summary");
  EXPECT_EQ(buckets_in(dir + "/" + name), "97792 bytes: 48/16");
  const std::string summary = file_state(dir + "/summary");
  EXPECT_EQ(summary, "600 2101248 uid " + std::to_string(GetParam().as ? GetParam().as->uid : 0));
  // Later runs keep the sizes.
  for (int i = 0; i < 5; ++i) run(services[i]);
  EXPECT_EQ(buckets_in(dir + "/" + name), "97792 bytes: 48/16");
  EXPECT_EQ(file_state(dir + "/summary"), summary);
}

// The bytes of the file `path`.
std::string bytes_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST_P(HistoryRun, ALaterRunOfTheBucketWritesTheSummaryAlone) {
  const std::string disk = sb_->mount_tmpfs("disk", 64 * MiB, 1000, "history-disk");
  VOLPROBE_SETUP(*sb_, disk);
  VOLPROBE_SETUP(*sb_, sb_->fill_file(disk + "/data", 16 * MiB));
  wait_for_a_fresh_bucket();
  const std::vector<std::string> service = {"--predict", "-w", "10%", "-c", "5%", "-p", disk};
  EXPECT_LT(run(service).exit_status, 3);
  const std::string dir = GetParam().history_dir;
  const std::string file = dir + "/" + history_name(disk, "history-disk");
  const std::string before = bytes_of(file);
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // More used, then the same again: the history file stays as the first
  // run wrote it, the summary's bucket takes the new extremes.
  VOLPROBE_SETUP(*sb_, sb_->fill_file(disk + "/data", 24 * MiB));
  EXPECT_LT(run(service).exit_status, 3);
  EXPECT_LT(run(service).exit_status, 3);
  struct stat after {};
  ASSERT_EQ(stat(file.c_str(), &after), 0);
  EXPECT_TRUE(bytes_of(file) == before);
  EXPECT_EQ(after.st_mtim.tv_nsec, st.st_mtim.tv_nsec);
  EXPECT_EQ(buckets_in(file), "97792 bytes: 48/16");
  // The summary's entry of the history, read as bytes (not opened as the
  // account's, which root is not for nobody).
  struct statvfs fs {};
  ASSERT_EQ(statvfs(disk.c_str(), &fs), 0);
  const std::string boot = boot_id();
  const std::uint64_t hash = history::identity_hash({"tmpfs", "history-disk", fs.f_fsid}, boot);
  const std::string summary = bytes_of(dir + "/summary");
  ASSERT_EQ(summary.size(), history::summary_size);
  std::string open;
  for (std::uint32_t i = 0; i < history::entry_count; ++i)
    if (const std::optional<history::summary_entry> e = history::decode_entry(
            {reinterpret_cast<const unsigned char*>(summary.data()) + history::entries_offset +
                 i * history::entry_size,
             history::entry_size});
        e && e->id_hash == hash)
      open += std::to_string(e->open.min_avail_bytes / MiB) + "/" +
              std::to_string(e->open.max_used_bytes / MiB);
  EXPECT_EQ(open, "40/24");
}

TEST_P(HistoryRun, WithoutPredictNothingIsWritten) {
  const std::string disk = sb_->mount_tmpfs("disk", 64 * MiB, 1000, "history-disk");
  VOLPROBE_SETUP(*sb_, disk);
  EXPECT_EQ(run({"-w", "10%", "-c", "5%", "-p", disk}).exit_status, 0);
  run({"-vvv", "-w", "10%", "-c", "5%"});  // every filesystem, in whatever state
  EXPECT_EQ(listing("/var/lib"), "volprobe-users");
  EXPECT_EQ(listing("/var/lib/volprobe-users"), "");
}

TEST_P(HistoryRun, WithoutAPersistentPlaceTheRecordDirectoryKeepsItAndVerboseSaysSo) {
  ASSERT_EQ(mount_private_tmp(VOLPROBE_BINARY), "");
  const std::string disk = sb_->mount_tmpfs("disk", 64 * MiB, 1000, "history-disk");
  VOLPROBE_SETUP(*sb_, disk);
  std::string said;
  if (GetParam().as) {
    ASSERT_EQ(rmdir("/var/lib/volprobe-users"), 0);
    said = "volprobe keeps its history in /tmp/volprobe-65534, which is lost at reboot: "
           "/nonexistent: No such file or directory; "
           "/var/lib/volprobe-users: No such file or directory\n";
  } else {
    ASSERT_EQ(mkdir("/var/lib/volprobe", 0700), 0);
    ASSERT_EQ(chown("/var/lib/volprobe", 65534, 65534), 0);
    said = "volprobe keeps its history in /run/volprobe-root, which is lost at reboot: "
           "/var/lib/volprobe: owned by another user\n";
  }
  const run_result r = run({"--predict", "-v", "-w", "10%", "-c", "5%", "-p", disk});
  EXPECT_EQ(r.out.substr(0, said.size()), said) << r;
  const std::string dir = GetParam().as ? "/tmp/volprobe-65534" : "/run/volprobe-root";
  EXPECT_EQ(listing(dir), history_name(disk, "history-disk") + " pruned queries-16k summary");
}

// Writes `dir`/filler until the disk takes no more.
bool fill_up(const std::string& dir) {
  const int fd = open((dir + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const std::string page(4096, 'x');
  while (fd >= 0 && write(fd, page.data(), page.size()) > 0) {
  }
  const bool full = errno == ENOSPC;
  return fd >= 0 && close(fd) == 0 && full;
}

TEST_P(HistoryRun, ASummaryWithHolesOnAFullDiskCostsTheRunItsHistoryOnly) {
  const std::string disk = sb_->mount_tmpfs("disk", 64 * MiB, 1000, "history-disk");
  VOLPROBE_SETUP(*sb_, disk);
  // A tmpfs takes a page for a hole when a mapping first reads it.
  const std::string state = sb_->mount_tmpfs("state", 3 * MiB, 100);
  VOLPROBE_SETUP(*sb_, state);
  const std::string dir = GetParam().history_dir;
  const uid_t uid = GetParam().as ? GetParam().as->uid : 0;
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0) << errno_text(dir);
  ASSERT_EQ(mount(state.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr), 0) << errno_text(dir);
  ASSERT_EQ(chown(dir.c_str(), uid, uid), 0);
  ASSERT_EQ(chmod(dir.c_str(), 0700), 0);
  ASSERT_EQ(run({"--predict", "-w", "10%", "-c", "5%", "-p", disk}).exit_status, 0);
  // The summary restored from a copy that kept its holes: the header
  // alone written, and then the disk full.
  const std::string summary = dir + "/summary";
  std::string header(history::entries_offset, '\0');
  const int fd = open(summary.c_str(), O_RDWR);
  ASSERT_GE(fd, 0) << errno_text(summary);
  ASSERT_EQ(pread(fd, header.data(), header.size(), 0), static_cast<ssize_t>(header.size()));
  ASSERT_EQ(ftruncate(fd, 0) == 0 && ftruncate(fd, history::summary_size) == 0, true);
  ASSERT_EQ(pwrite(fd, header.data(), header.size(), 0), static_cast<ssize_t>(header.size()));
  close(fd);
  ASSERT_TRUE(fill_up(dir)) << errno_text("fill");

  const run_result r = run({"--predict", "-v", "-w", "10%", "-c", "5%", "-p", disk});
  EXPECT_EQ(r.exit_status, 0) << r;
  EXPECT_EQ(r.out,
            "DISK OK - free space: /tmp/volprobe-e2e/disk 64 MiB (100.00% inode=100%, collecting "
            "history: 1 of 72 buckets);| /tmp/volprobe-e2e/disk=0MiB;57;60;0;64\n");
}

// Address spaces from small to ample, each run making the summary afresh:
// a run either ends at once UNKNOWN, as one that cannot be supervised, or
// says what the run without the limit says.
TEST_P(HistoryRun, ARunShortOfAddressSpaceMakesTheSummaryOrCannotBeSupervised) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves more address space than any limit leaves";
#endif
  const char* prlimit = "/usr/bin/prlimit";
  if (access(prlimit, X_OK) != 0) GTEST_SKIP() << prlimit << " is not installed (package util-linux)";
  const std::string disk = sb_->mount_tmpfs("disk", 64 * MiB, 1000, "history-disk");
  VOLPROBE_SETUP(*sb_, disk);
  const std::vector<std::string> args = {VOLPROBE_BINARY, "--predict", "-w", "10%", "-c", "5%",
                                         "-p", disk};
  const std::string cannot =
      "DISK UNKNOWN: cannot start the run's supervisor - no memory for the record (Cannot "
      "allocate memory)\n";
  const std::string dir = GetParam().history_dir;
  run_options o;
  o.as_account = GetParam().as;
  const run_result free = run_program(prlimit, args, o);
  ASSERT_EQ(free.exit_status, 0) << free;
  for (std::uint64_t mib = 16; mib <= 96; mib += 2) {
    unlink((dir + "/summary").c_str());
    std::vector<std::string> limited = {"--as=" + std::to_string(mib * MiB)};
    limited.insert(limited.end(), args.begin(), args.end());
    const run_result r = run_program(prlimit, limited, o);
    if (r.out == cannot) {
      EXPECT_EQ(r.exit_status, 3) << mib << " MiB: " << r;
    } else {
      EXPECT_EQ(r.out, free.out) << mib << " MiB: " << r;
      EXPECT_EQ(r.exit_status, 0) << mib << " MiB";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Accounts, HistoryRun, history_accounts,
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace volprobe::test
