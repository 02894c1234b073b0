// SPDX-License-Identifier: GPL-3.0-or-later
// At most one stuck process per hung filesystem, whatever the runs do: run
// after run, with worker threads measuring ahead, runs at the same time, the
// filesystem at a second path, and a record that is hostile or has no room.
// Every case runs as root and as an account without a login session, and
// keeps the record from run to run: the faults show only across runs.
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "supervisor/cut_off.h"
#include "supervisor/hung_mount.h"
#include "support/run.h"
#include "support/sandbox.h"

namespace volprobe::test {
namespace {

using strings = std::vector<std::string>;
using ::testing::MatchesRegex;

// Where the tmpfs mounts and the second paths of the hung filesystem lie,
// in the namespace's own /tmp.
constexpr const char* dir = "/tmp/volprobe-stuck";
const std::string timed_out = "CRITICAL - Plugin timed out\n";

void pause_for(double seconds) {
  struct timespec pause{static_cast<time_t>(seconds),
                        static_cast<long>((seconds - static_cast<time_t>(seconds)) * 1e9)};
  nanosleep(&pause, nullptr);
}

// The account the runs take.
struct account_case {
  const char* name;
  std::optional<account> as;
};

void PrintTo(const account_case& c, std::ostream* os) { *os << c.name; }

// The regular files under `path`, not crossing into other filesystems.
strings files_under(const std::string& path) {
  static strings* found;
  strings files;
  found = &files;
  nftw(
      path.c_str(),
      [](const char* name, const struct stat* st, int type, FTW*) {
        if (type == FTW_F && S_ISREG(st->st_mode)) found->push_back(name);
        return 0;
      },
      16, FTW_PHYS | FTW_MOUNT);
  return files;
}

const strings thresholds = {"-w", "10%", "-c", "5%"};

// The thresholds, then `args` (a -p or -r takes the thresholds before it).
strings with_thresholds(const strings& args) {
  strings all = thresholds;
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

const std::string selected = std::string("^") + dir + "/";

// The two other ways to a filesystem that runs begun at once take.
enum class route { bind_mount, other_namespace };

class StuckOnce : public ::testing::TestWithParam<account_case> {
 protected:
  void SetUp() override {
    if (!fs.skip_reason().empty()) GTEST_SKIP() << fs.skip_reason();
    VOLPROBE_REQUIRE_SYSTEM_TABLE(fs.path());
    ASSERT_EQ(mkdir(dir, 0755), 0) << dir;
  }

  static std::string at(const std::string& rel) { return std::string(dir) + "/" + rel; }

  run_result run(const strings& args) {
    run_options options;
    options.kill_after_seconds = 20;
    options.as_account = GetParam().as;
    return run_volprobe(args, options);
  }

  // A run with `args` in a mount namespace of its own that shares /run and
  // /tmp (so the record) and sees the same filesystems.
  run_result in_other_namespace(const strings& args) {
    strings all = {"-m"};
    if (const std::optional<account>& as = GetParam().as)
      all.insert(all.end(), {"--setgid", std::to_string(as->gid), "--setuid",
                             std::to_string(as->uid)});
    all.push_back(VOLPROBE_BINARY);
    all.insert(all.end(), args.begin(), args.end());
    run_options options;
    options.kill_after_seconds = 20;
    options.env = {"LC_ALL=C"};
    return run_program("/usr/bin/unshare", all, options);
  }

  void runs_at_once_by_two_routes(route way);

  // Mounts `count` small tmpfs filesystems at DIR/t000, DIR/t001 ...
  void mount_tmpfs(int count) {
    for (int i = 0; i < count; ++i) {
      char rel[16];
      std::snprintf(rel, sizeof rel, "t%03d", i);
      const std::string point = at(rel);
      ASSERT_EQ(mkdir(point.c_str(), 0755), 0) << point;
      ASSERT_EQ(mount("tmpfs", point.c_str(), "tmpfs", 0, "size=1m,mode=0755"), 0) << point;
    }
  }

  // Binds the hung filesystem (or the one at `source`) at DIR/rel too;
  // returns that path.
  std::string bind_hung(const std::string& rel, const std::string& source = {}) {
    const std::string point = at(rel);
    const std::string& from = source.empty() ? fs.path() : source;
    if (mkdir(point.c_str(), 0755) != 0 ||
        mount(from.c_str(), point.c_str(), nullptr, MS_BIND, nullptr) != 0)
      ADD_FAILURE() << "bind " << point << ": " << std::strerror(errno);
    return point;
  }

  // The files of the record of the account the runs take, wherever it lies.
  strings record_files() {
    const std::optional<account>& as = GetParam().as;
    if (!as) return files_under("/run/volprobe-root");
    const std::string uid = std::to_string(as->uid);
    strings files;
    for (const std::string& place :
         {"/run/user/" + uid, "/run/volprobe-users/" + uid, "/tmp/volprobe-" + uid})
      for (const std::string& f : files_under(place)) files.push_back(f);
    return files;
  }

  // Fills /run and /tmp, so that no new file or page fits in either;
  // room() gives the space back.
  void fill_up() {
    for (const char* filler : fillers) {
      int fd = open(filler, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      ASSERT_GE(fd, 0) << filler;
      static const char block[65536] = {};
      while (write(fd, block, sizeof block) > 0) {
      }
      EXPECT_EQ(errno, ENOSPC) << filler;
      close(fd);
    }
  }
  void room() {
    for (const char* filler : fillers) unlink(filler);
  }

  // Four runs over 100 tmpfs mounts and the hung filesystem after them.
  void pooled_runs() {
    mount_tmpfs(100);
    bind_hung("zz-hung");
    if (HasFailure()) return;
    expect_cut_off(run(with_thresholds({"-t", "2", "-r", selected})), timed_out, 2, 2);
    for (int n = 2; n <= 4; ++n) {
      SCOPED_TRACE(n);
      expect_named_at_once(run(with_thresholds({"-t", "2", "-r", selected})), at("zz-hung"),
                           "CRITICAL", 2, 2);
    }
    EXPECT_EQ(fs.stuck_count(), 1u);
  }

  static constexpr const char* fillers[] = {"/run/filler", "/tmp/filler"};
  hung_mount fs{"statfs"};
};

TEST_P(StuckOnce, PooledRunsLeaveOneStuckProcess) {
  // With all processors the run measures ahead from worker threads.
  pooled_runs();
}

TEST_P(StuckOnce, PooledRunsOnOneProcessorLeaveOneStuckProcess) {
  // The run measures from its own thread only.
  processor_limit one(1);
  pooled_runs();
}

TEST_P(StuckOnce, FailureBeforeTheHungFilesystemEndsEveryRunAlike) {
  // Workers measure ahead and come to the hung filesystem while the run's
  // thread ends on the failing one, listed first; the process outlives
  // its main thread, a worker stuck.
  const std::string failing = at("a-eio");
  ASSERT_EQ(mkdir(failing.c_str(), 0755), 0);
  ASSERT_EQ(fs.mount_another("eio", failing), "");
  mount_tmpfs(100);
  bind_hung("zz-hung");
  ASSERT_FALSE(HasFailure());
  for (int run = 1; run <= 3; ++run) {
    SCOPED_TRACE(run);
    run_result r = this->run(with_thresholds({"-t", "2", "-r", selected}));
    EXPECT_EQ(r.out, "DISK CRITICAL - " + failing + " is not accessible: Input/output error\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_LT(r.exit_seconds, 0.5) << "the run waited";
  }
  EXPECT_LE(fs.stuck_count(), 1u);
}

// A run that a failure ends while a worker still waits for a slow
// filesystem's answer is ending, not stuck: a run that starts meanwhile
// waits for that answer, within its own deadline and its query timeout,
// then asks itself.
TEST_P(StuckOnce, RunEndingWithAWorkersQueryInProgressIsWaitedFor) {
  const std::string failing = at("a0");
  const std::string slow = at("zz");
  for (const std::string& point : {failing, slow}) ASSERT_EQ(mkdir(point.c_str(), 0755), 0);
  ASSERT_EQ(fs.mount_another("answer", failing, {"--statfs-errno=5", "--statfs-delay-ms=100"}), "");
  mount_tmpfs(70);
  ASSERT_EQ(fs.mount_another("answer", slow, {"--statfs-delay-ms=800"}), "");
  ASSERT_FALSE(HasFailure());
  for (const strings& limits : {strings{"-t", "5"}, strings{"-t", "5", "--query-timeout=3"}}) {
    SCOPED_TRACE(limits.back());
    strings ending = limits, after = limits;
    ending.insert(ending.end(), {"-r", selected});
    after.insert(after.end(), {"-p", slow});
    std::future<run_result> first =
        std::async(std::launch::async, [&] { return run(with_thresholds(ending)); });
    pause_for(0.2);
    const run_result second = run(with_thresholds(after));
    const run_result ended = first.get();
    EXPECT_EQ(ended.out, "DISK CRITICAL - " + failing + " is not accessible: Input/output error\n");
    EXPECT_EQ(ended.exit_status, 2);
    EXPECT_EQ(second.out, "DISK OK - free space: " + slow + " 50 MiB (50.00% inode=50%);| " +
                              slow + "=50MiB;90;95;0;100\n");
    EXPECT_EQ(second.exit_status, 0);
    EXPECT_GT(second.exit_seconds, 0.5) << "the second asked alongside the first";
    EXPECT_LT(second.exit_seconds, 2.5) << "the second waited past the first's query";
  }
  EXPECT_EQ(fs.stuck_count(), 0u);
}

// Eight runs begun at once: against the hung filesystem one asks it and
// the others wait for it, and against one that answers none waits for
// another that waits too: each is measured.
TEST_P(StuckOnce, RunsAtTheSameTimeLeaveOneStuckProcess) {
  auto at_once = [this](const std::string& path) {
    std::vector<std::future<run_result>> runs;
    for (int i = 0; i < 8; ++i)
      runs.push_back(std::async(std::launch::async, [this, path] {
        return this->run(with_thresholds({"-t", "3", "-p", path}));
      }));
    std::vector<run_result> results;
    for (std::future<run_result>& r : runs) results.push_back(r.get());
    return results;
  };
  for (const run_result& r : at_once(fs.path())) expect_cut_off(r, timed_out, 2, 3);
  EXPECT_EQ(fs.stuck_count(), 1u);

  const std::string healthy = std::string(dir) + "/healthy";
  ASSERT_EQ(mkdir(healthy.c_str(), 0755), 0);
  ASSERT_EQ(fs.mount_another("answer", healthy), "");
  for (const run_result& r : at_once(healthy)) {
    EXPECT_EQ(r.out, "DISK OK - free space: " + healthy + " 50 MiB (50.00% inode=50%);| " +
                         healthy + "=50MiB;90;95;0;100\n");
    EXPECT_EQ(r.exit_status, 0);
  }
  EXPECT_EQ(fs.stuck_count(), 1u);
}

// Rounds of eight runs begun at once, half of them reaching the filesystem
// that never answers by `way`, each after a filesystem of its own that
// answers in 150 ms: the supervisors have looked at their runs once when the
// runs come to it together. Each round on a filesystem of its own, so that
// every round is the runs' first meeting with it.
void StuckOnce::runs_at_once_by_two_routes(route way) {
  strings slow;
  for (int i = 0; i < 8; ++i) {
    slow.push_back(at("slow" + std::to_string(i)));
    ASSERT_EQ(mkdir(slow.back().c_str(), 0755), 0);
    ASSERT_EQ(fs.mount_another("answer", slow.back(), {"--statfs-delay-ms=150"}), "");
  }
  constexpr int rounds = 8;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(round);
    const std::string direct = at("r" + std::to_string(round));
    ASSERT_EQ(mkdir(direct.c_str(), 0755), 0);
    ASSERT_EQ(fs.mount_another("statfs", direct), "");
    const std::string other =
        way == route::bind_mount ? bind_hung("b" + std::to_string(round), direct) : direct;
    if (HasFailure()) return;
    std::vector<std::future<run_result>> runs;
    for (int i = 0; i < 8; ++i)
      runs.push_back(std::async(std::launch::async, [&, i] {
        const strings args =
            with_thresholds({"-t", "3", "-p", slow[i], "-p", i % 2 ? other : direct});
        return i % 2 && way == route::other_namespace ? in_other_namespace(args) : run(args);
      }));
    for (std::future<run_result>& r : runs) expect_cut_off(r.get(), timed_out, 2, 3);
    EXPECT_EQ(fs.stuck_count(), static_cast<size_t>(round + 1)) << "one for each filesystem";
  }
}

TEST_P(StuckOnce, RunsAtOnceThroughABindMountLeaveOneStuckProcess) {
  runs_at_once_by_two_routes(route::bind_mount);
}

TEST_P(StuckOnce, RunsAtOnceFromAnotherMountNamespaceLeaveOneStuckProcess) {
  runs_at_once_by_two_routes(route::other_namespace);
}

// The default service, without --keep-going or --query-timeout: the first
// run asks the hung filesystem and its timeout ends it as ever; every run
// after it ends at once in the state its own -t gives, naming the
// filesystem, as if its query had timed out. Under --keep-going the
// filesystem is an entry of the status text beside the others.
struct named_case {
  strings timeout;
  const char* state;
  int exit_code;
};

TEST_P(StuckOnce, KnownHungFilesystemIsNamedAtOnceInTheTimeoutState) {
  const std::string healthy = at("healthy");
  ASSERT_EQ(mkdir(healthy.c_str(), 0755), 0);
  ASSERT_EQ(mount("tmpfs", healthy.c_str(), "tmpfs", 0, "size=1m,mode=0755"), 0);
  expect_cut_off(run(with_thresholds({"-t", "1:WARNING", "-p", fs.path()})),
                 "WARNING - Plugin timed out\n", 1, 1);
  ASSERT_EQ(fs.stuck_count(), 1u);
  const named_case cases[] = {
      {{"-t", "10"}, "CRITICAL", 2},
      {{"-t", "2:UNKNOWN"}, "UNKNOWN", 3},
      {{"-t", "5:WARNING"}, "WARNING", 1},
      {{"--timeout=3:OK"}, "OK", 0},
  };
  for (const named_case& c : cases) {
    SCOPED_TRACE(c.timeout.back());
    strings args = c.timeout;
    args.insert(args.end(), {"-p", healthy, "-p", fs.path()});
    expect_named_at_once(run(with_thresholds(args)), fs.path(), c.state, c.exit_code, 1);
  }
  run_result kept = run(with_thresholds({"--keep-going", "-t", "4", "-p", fs.path(), "-p", healthy}));
  EXPECT_THAT(kept.out, MatchesRegex("DISK CRITICAL - free space: " + fs.path() +
                                     " is not responding: no answer for [0-9]+ s; " + healthy +
                                     " 1 MiB \\(100.00% inode=100%\\);\\| " + healthy +
                                     "=0MiB;0;0;0;1\n"));
  EXPECT_EQ(kept.exit_status, 2) << kept;
  EXPECT_LT(kept.exit_seconds, 0.5) << "the run waited";
  EXPECT_EQ(fs.stuck_count(), 1u);
}

TEST_P(StuckOnce, RunStartedWhileAnotherWaitsNamesTheFilesystemOnceTheFirstIsCutOff) {
  // The first run is still waiting on its query when the second starts; the
  // second waits for that query, and when the first is cut off, 2 s later,
  // ends at once as the first's query had timed out, before its own deadline.
  const strings args = with_thresholds({"-t", "4", "-p", fs.path()});
  std::future<run_result> first =
      std::async(std::launch::async, [this, &args] { return this->run(args); });
  pause_for(2);
  run_result second = this->run(args);
  expect_cut_off(first.get(), timed_out, 2, 4);
  EXPECT_THAT(second.out, MatchesRegex("DISK CRITICAL - " + fs.path() +
                                       " is not responding: no answer for 4 s\n"));
  EXPECT_EQ(second.exit_status, 2);
  expect_ends_at(second, 2);
  EXPECT_EQ(fs.stuck_count(), 1u);
}

TEST_P(StuckOnce, BoundSecondPathLeavesOneStuckProcess) {
  const std::string bound = bind_hung("bound");
  expect_cut_off(run(with_thresholds({"-t", "1", "-p", fs.path()})), timed_out, 2, 1);
  expect_named_at_once(run(with_thresholds({"-t", "1", "-p", bound})), bound, "CRITICAL", 2, 1);
  EXPECT_EQ(fs.stuck_count(), 1u);
}

// A run in another mount namespace: the run after it does not ask the
// filesystem it is stuck on.
TEST_P(StuckOnce, OtherMountNamespaceLeavesOneStuckProcess) {
  expect_cut_off(in_other_namespace(with_thresholds({"-t", "1", "-p", fs.path()})), timed_out,
                 2, 1);
  ASSERT_EQ(fs.stuck_count(), 1u);
  expect_named_at_once(run(with_thresholds({"-t", "1", "-p", fs.path()})), fs.path(),
                       "CRITICAL", 2, 1);
  EXPECT_EQ(fs.stuck_count(), 1u);
}

TEST_P(StuckOnce, HealthyFilesystemMountedInPlaceOfTheHungOneIsMeasured) {
  // Same place, same source, same type: only the filesystem is another.
  const std::string nfs = bind_hung("nfs");
  const strings args = with_thresholds({"-t", "2", "-p", nfs});
  expect_cut_off(run(args), timed_out, 2, 2);
  ASSERT_EQ(fs.stuck_count(), 1u);
  ASSERT_EQ(umount2(nfs.c_str(), MNT_DETACH), 0);
  ASSERT_EQ(fs.mount_another("answer", nfs), "");

  run_result r = run(args);
  EXPECT_EQ(r.out, "DISK OK - free space: " + nfs + " 50 MiB (50.00% inode=50%);| " + nfs +
                       "=50MiB;90;95;0;100\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_LT(r.exit_seconds, 0.5) << "the run waited";
  EXPECT_EQ(fs.stuck_count(), 1u);
}

TEST_P(StuckOnce, FullRecordFilesystemChangesNothingInTheOutput) {
  // A short run with room takes a place and leaves the pages of its output
  // buffer unwritten; then, with /run (and /tmp) full, a run whose -vvv
  // output over enough filesystems for workers fills that buffer takes the
  // place over. It gives the bytes and status of the same run with room.
  mount_tmpfs(80);
  ASSERT_FALSE(HasFailure());
  run_result short_run = run(with_thresholds({"-t", "2", "-p", at("t000")}));
  ASSERT_EQ(short_run.exit_status, 0) << short_run;
  const strings args = with_thresholds({"-vvv", "-t", "2", "-r", selected});
  fill_up();
  ASSERT_FALSE(HasFailure());
  run_result full = run(args);
  room();
  run_result with_room = run(args);
  EXPECT_EQ(with_room.exit_status, 0) << with_room;
  EXPECT_EQ(full.out, with_room.out);
  EXPECT_EQ(full.err, with_room.err);
  EXPECT_EQ(full.exit_status, with_room.exit_status) << full;
}

TEST_P(StuckOnce, RecordTruncatedWhileARunWaitsEndsItAtItsDeadline) {
  std::future<run_result> waiting = std::async(std::launch::async, [this] {
    return this->run(with_thresholds({"-t", "2", "-p", fs.path()}));
  });
  pause_for(0.5);
  const strings files = record_files();
  EXPECT_FALSE(files.empty()) << "the run has no record";
  for (const std::string& f : files) EXPECT_EQ(truncate(f.c_str(), 0), 0) << f;
  run_result r = waiting.get();
  expect_cut_off(r, timed_out, 2, 2);
  EXPECT_EQ(r.signal, 0) << r;
}

TEST_P(StuckOnce, RunWithoutAPlaceInTheRecordHonoursWhatItShowsBlocked) {
  const std::string head =
      "DISK CRITICAL - " + fs.path() + " is not responding: no answer ";
  const strings args = with_thresholds({"-t", "10", "--query-timeout=1", "-p", fs.path()});
  run_result first = run(args);
  EXPECT_EQ(first.out, head + "within 1 s\n");
  expect_ends_at(first, 1);
  ASSERT_EQ(fs.stuck_count(), 1u);
  fill_up();
  for (int run = 2; run <= 3; ++run) {
    SCOPED_TRACE(run);
    run_result r = this->run(args);
    EXPECT_THAT(r.out, MatchesRegex(head + "for [0-9]+ s\n"));
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_LT(r.exit_seconds, 0.5) << "the run waited";
  }
  EXPECT_EQ(fs.stuck_count(), 1u);
}

// Sixteen -p probes under --keep-going, the hung filesystem last: each
// query takes a slot of the run's place only while it is in progress, so
// the hung one is marked however many came before, and the runs after the
// first see it stuck at once.
TEST_P(StuckOnce, KeepGoingWithSixteenProbesLeavesOneStuckProcess) {
  mount_tmpfs(15);
  ASSERT_FALSE(HasFailure());
  strings args = {"--keep-going", "-t", "4", "--query-timeout=1"};
  for (int i = 0; i < 15; ++i) {
    char rel[16];
    std::snprintf(rel, sizeof rel, "t%03d", i);
    args.insert(args.end(), {"-p", at(rel)});
  }
  args.insert(args.end(), {"-p", fs.path()});
  const std::string entry = fs.path() + " is not responding: no answer ";
  for (int run = 1; run <= 3; ++run) {
    SCOPED_TRACE(run);
    run_result r = this->run(with_thresholds(args));
    EXPECT_EQ(r.exit_status, 2) << r;
    EXPECT_THAT(r.out, ::testing::HasSubstr(at("t014") + "=0MiB;0;0;0;1")) << r;
    if (run == 1) {
      EXPECT_THAT(r.out, ::testing::HasSubstr(entry + "within 1 s")) << r;
    } else {
      EXPECT_THAT(r.out, MatchesRegex(".*" + entry + "for [0-9]+ s.*")) << r;
      EXPECT_LT(r.exit_seconds, 0.5) << "the run asked the hung filesystem again";
    }
  }
  EXPECT_EQ(fs.stuck_count(), 1u);
}

// The record damaged while a run is stuck on the hung filesystem: every
// byte of the file overwritten (the same bytes each time). A run that meets
// the damage counts none of it as a query in progress, and one that checks
// a healthy filesystem measures it at once, whatever its options.
TEST_P(StuckOnce, DamagedRecordNeverBlocksAHealthyFilesystem) {
  const std::string healthy = at("healthy");
  ASSERT_EQ(mkdir(healthy.c_str(), 0755), 0);
  ASSERT_EQ(mount("tmpfs", healthy.c_str(), "tmpfs", 0, "size=1m,mode=0755"), 0);
  expect_cut_off(run(with_thresholds({"-t", "1", "-p", fs.path()})), timed_out, 2, 1);
  ASSERT_EQ(fs.stuck_count(), 1u);
  const strings files = record_files();
  ASSERT_FALSE(files.empty()) << "the run has no record";
  std::mt19937 bytes(27);
  for (const std::string& f : files) {
    struct stat st;
    ASSERT_EQ(stat(f.c_str(), &st), 0) << f;
    std::string noise(static_cast<size_t>(st.st_size), '\0');
    for (char& c : noise) c = static_cast<char>(bytes());
    const int fd = open(f.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << f;
    EXPECT_EQ(pwrite(fd, noise.data(), noise.size(), 0), static_cast<ssize_t>(noise.size()));
    close(fd);
  }
  const std::string ok = "DISK OK - free space: " + healthy + " 1 MiB (100.00% inode=100%);| " +
                         healthy + "=0MiB;0;0;0;1\n";
  for (const strings& options : {strings{}, strings{"--query-timeout=8"}, strings{"--keep-going"}})
    for (int run = 1; run <= 3; ++run) {
      SCOPED_TRACE(::testing::PrintToString(options) + " run " + std::to_string(run));
      strings args = options;
      args.insert(args.end(), {"-t", "4", "-p", healthy});
      run_result r = this->run(with_thresholds(args));
      EXPECT_EQ(r.out, ok);
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.exit_status, 0) << r;
      EXPECT_LT(r.exit_seconds, 0.5) << "the run waited";
    }
  EXPECT_EQ(fs.stuck_count(), 1u);
}

// The record truncated while a second run waits on the first one's query
// on a worker thread (measuring ahead, or under --keep-going): the fault
// is mended on that thread, and the run, having lost its record, asks no
// filesystem it can no longer mark.
struct lost_record_case {
  const char* name;
  strings args;
  std::string hung;  // the hung filesystem among those the runs check
};

TEST_P(StuckOnce, RecordTruncatedWhileAWorkerWaitsLeavesOneStuckProcess) {
  // The truncation takes the record of the stuck process with it: each case
  // has a hung filesystem of its own, and leaves one stuck process more.
  mount_tmpfs(100);
  bind_hung("zz-hung");
  const std::string second_hung = "/tmp/volprobe-hung-2";
  ASSERT_EQ(mkdir(second_hung.c_str(), 0755), 0);
  ASSERT_EQ(fs.mount_another("statfs", second_hung), "");
  ASSERT_FALSE(HasFailure());
  const lost_record_case cases[] = {
      {"a scan", {"-t", "4", "-r", selected}, at("zz-hung")},
      {"--keep-going", {"--keep-going", "-t", "4", "-p", second_hung}, second_hung},
  };
  size_t stuck = 0;
  for (const lost_record_case& c : cases) {
    SCOPED_TRACE(c.name);
    const strings args = with_thresholds(c.args);
    std::future<run_result> first =
        std::async(std::launch::async, [this, args] { return this->run(args); });
    pause_for(0.5);
    std::future<run_result> second =
        std::async(std::launch::async, [this, args] { return this->run(args); });
    pause_for(0.5);
    for (const std::string& f : record_files()) EXPECT_EQ(truncate(f.c_str(), 0), 0) << f;
    run_result r = second.get();
    EXPECT_EQ(r.signal, 0) << r;
    EXPECT_THAT(r.out, ::testing::HasSubstr(c.hung + " is not checked: the query record was lost"))
        << r;
    EXPECT_EQ(r.exit_status, 3) << r;
    EXPECT_LT(r.exit_seconds, 1.5) << r;
    first.get();
    EXPECT_EQ(fs.stuck_count(), ++stuck);
  }
}

// What /proc/PID/stat says of a process: its name, state and parent.
struct proc_stat {
  std::string comm;
  char state = 0;
  pid_t parent = 0;
};

std::optional<proc_stat> proc_stat_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string st(std::istreambuf_iterator<char>(in), {});
  const size_t open_paren = st.find('('), close_paren = st.rfind(')');
  if (open_paren == std::string::npos || close_paren == std::string::npos) return std::nullopt;
  proc_stat p;
  p.comm = st.substr(open_paren + 1, close_paren - open_paren - 1);
  if (std::sscanf(st.c_str() + close_paren + 1, " %c %d", &p.state, &p.parent) != 2)
    return std::nullopt;
  return p;
}

// The run processes of this test's runs (children of a supervisor it
// started).
std::vector<pid_t> runs_now() {
  std::vector<pid_t> found;
  DIR* proc = opendir("/proc");
  while (struct dirent* e = proc ? readdir(proc) : nullptr) {
    const pid_t pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    const std::optional<proc_stat> run = proc_stat_of(pid);
    if (!run) continue;
    const std::optional<proc_stat> supervisor = proc_stat_of(run->parent);
    if (supervisor && supervisor->comm == "volprobe" && supervisor->parent == getpid())
      found.push_back(pid);
  }
  if (proc) closedir(proc);
  return found;
}

// A SIGBUS sent to a run (here one waiting on another run's query) is no
// fault on the record: it ends the run as it would any program.
TEST_P(StuckOnce, BusErrorSentToARunEndsIt) {
  const strings args = with_thresholds({"-t", "4", "-p", fs.path()});
  std::future<run_result> first =
      std::async(std::launch::async, [this, &args] { return this->run(args); });
  pause_for(0.5);
  const std::vector<pid_t> before = runs_now();
  std::future<run_result> second =
      std::async(std::launch::async, [this, &args] { return this->run(args); });
  pause_for(0.5);
  std::vector<pid_t> waiting;
  for (pid_t pid : runs_now())
    if (std::find(before.begin(), before.end(), pid) == before.end()) waiting.push_back(pid);
  ASSERT_EQ(waiting.size(), 1u) << "the second run is not there";
  ASSERT_EQ(kill(waiting[0], SIGBUS), 0);
  run_result r = second.get();
  EXPECT_EQ(r.out, "UNKNOWN - volprobe ended by signal 7 (Bus error)\n");
  EXPECT_EQ(r.exit_status, 3) << r;
  EXPECT_LT(r.exit_seconds, 1.5) << r;
  expect_cut_off(first.get(), timed_out, 2, 4);
  EXPECT_EQ(fs.stuck_count(), 1u);
}

// A caller's file size limit below a place of the record: the record
// cannot grow, so the run keeps none, says why under -v, and checks.
TEST_P(StuckOnce, RecordThatCannotGrowIsNoRecord) {
  const std::string healthy = at("healthy");
  ASSERT_EQ(mkdir(healthy.c_str(), 0755), 0);
  ASSERT_EQ(mount("tmpfs", healthy.c_str(), "tmpfs", 0, "size=1m,mode=0755"), 0);
  strings args = {"--fsize=8192", VOLPROBE_BINARY, "-v"};
  for (const std::string& a : with_thresholds({"-p", healthy})) args.push_back(a);
  run_options options;
  options.kill_after_seconds = 20;
  options.as_account = GetParam().as;
  options.env = {"LC_ALL=C"};
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    run_result r = run_program("/usr/bin/prlimit", args, options);
    EXPECT_THAT(r.out, MatchesRegex("volprobe keeps no record of blocked queries: cannot use "
                                    "/.*/queries-16k: File too large\n"
                                    "DISK OK - free space: " + healthy +
                                    " 1 MiB \\(100.00% inode=100%\\);\\| " + healthy +
                                    "=0MiB;0;0;0;1\n"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_status, 0) << r;
  }
}

INSTANTIATE_TEST_SUITE_P(Accounts, StuckOnce,
                         ::testing::Values(account_case{"root", std::nullopt},
                                           account_case{"nobody", nobody}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace volprobe::test
