// SPDX-License-Identifier: GPL-3.0-or-later
// The history files on disk, as root and as a service account without a
// login session (nobody): runs at once merge into one bucket, a damaged or
// foreign file is mended or replaced without a byte written outside the
// directory, the size stays whatever the number of runs, a clock set back
// drops what lies ahead, and neither a file-size limit nor a full disk ends
// a run. The summary beside them keeps entries apart, drops a damaged one
// alone, merges runs at once into one bucket, drops a bucket a clock set
// back left ahead, and is never written through a file that is not the
// account's; the bucket it kept reaches its file.
#include "history/store.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "history/bucket_file.h"
#include "history/summary.h"
#include "support/run.h"
#include "support/sandbox.h"
#include "support/temp_dir.h"

namespace volprobe::history {
namespace {

using test::account;

constexpr std::int64_t t0 = 1'800'000'000;  // a bucket start
constexpr std::int64_t hour = 3600;
const std::string key = "ext4\n/dev/test\n0000000000000007";

// Runs `body` in a child as `who`, in the directory `dir` (made for the
// account, 0700); returns what it returns, or why the child failed.
std::string as_account(const account& who, const std::string& dir,
                       const std::function<std::string(int)>& body) {
  if (who.uid != 0 && geteuid() != 0) return "skip";
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return "mkdir failed";
  if (chown(dir.c_str(), who.uid, who.gid) != 0) return "chown failed";
  const test::run_result r = test::run_in_child([&] {
    if (who.uid != 0 && (setgroups(0, nullptr) != 0 || setresgid(who.gid, who.gid, who.gid) != 0 ||
                         setresuid(who.uid, who.uid, who.uid) != 0))
      return 3;
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    const std::string said = fd < 0 ? "open failed" : body(fd);
    return std::fputs(said.c_str(), stdout) >= 0 && std::fflush(stdout) == 0 ? 0 : 4;
  });
  if (r.exit_status != 0)
    return r.out + " [child ended with status " + std::to_string(r.wait_status) + "]";
  return r.out;
}

// One run's sample at t0 + `at` with `avail` bytes available and `used`.
sample at(std::int64_t offset, std::uint64_t avail, std::uint64_t used = 1) {
  return {t0 + offset, avail, used, avail, used};
}

// The window as "OFFSET/AVAIL/USED ..." relative to t0, or why there is none.
std::string shown(const added& a) {
  if (!a.window) return "none: " + a.why;
  std::string text;
  for (const bucket& b : *a.window)
    text += (text.empty() ? "" : " ") + std::to_string(b.start - t0) + "/" +
            std::to_string(b.min_avail_bytes) + "/" + std::to_string(b.max_used_bytes);
  return text;
}

std::int64_t far_deadline() { return monotonic_ns() + 2'000'000'000; }

added add(int dir, const sample& s, std::int64_t window = 6 * hour) {
  return add_sample(dir, key, s, window, far_deadline());
}

// The window `a` shows, then the state of the history file in `dir`
// after it.
std::string shown_then(const added& a, int dir);

// What the history file is: its mode, size and owner.
std::string file_state(int dir) {
  struct stat st;
  if (fstatat(dir, file_name(key).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return "missing";
  std::ostringstream text;
  text << std::oct << (st.st_mode & 07777) << std::dec << " " << st.st_size << " uid "
       << st.st_uid << (S_ISREG(st.st_mode) ? "" : " not a regular file");
  return text.str();
}

std::string shown_then(const added& a, int dir) { return shown(a) + "; " + file_state(dir); }

std::string owner_state(const account& who) {
  return "600 97792 uid " + std::to_string(who.uid);
}

// Runs `body` (0 to 7) in eight children at once, as services with
// different options; how many failed.
int failures_at_once(const std::function<bool(int)>& body) {
  std::vector<pid_t> runs;
  for (int i = 0; i < 8; ++i) {
    const pid_t p = fork();
    if (p == 0) _exit(body(i) ? 0 : 1);
    runs.push_back(p);
  }
  int failed = 0;
  for (pid_t p : runs) {
    int status = 0;
    waitpid(p, &status, 0);
    failed += !WIFEXITED(status) || WEXITSTATUS(status) != 0;
  }
  return failed;
}

class Store : public testing::TestWithParam<account> {
 protected:
  void SetUp() override {
    if (GetParam().uid != 0 && geteuid() != 0) GTEST_SKIP() << "a second account needs root";
    ASSERT_FALSE(tmp_.path().empty()) << tmp_.error();
  }
  std::string run(const std::function<std::string(int)>& body) {
    return as_account(GetParam(), tmp_ / "h", body);
  }
  test::temp_dir tmp_{"volprobe-history"};
};

TEST_P(Store, RunsAtOnceWithDifferentFiguresMakeOneBucket) {
  // Eight runs in the same five minutes, each with its own figures, as
  // services with different options see one filesystem.
  const std::string said = run([](int dir) {
    const int failed = failures_at_once(
        [&](int i) { return add(dir, at(10 + i, 100 - i, 50 + i)).window.has_value(); });
    return std::to_string(failed) + " failed; " + shown_then(add(dir, at(200, 99, 51)), dir);
  });
  EXPECT_EQ(said, "0 failed; 0/93/57; " + owner_state(GetParam()));
}

TEST_P(Store, KeepsItsSizeWhateverTheNumberOfRuns) {
  // Nine days of runs every five minutes go round the ring more than once.
  const std::string said = run([](int dir) {
    std::string sizes;
    for (int i = 0; i < 9 * 288; ++i) {
      const added a = add(dir, at(i * 300, 1000000 - i));
      if (!a.window) return "run " + std::to_string(i) + ": " + a.why;
      if (i % 1000 == 0) sizes += file_state(dir) + "; ";
    }
    const added last = add(dir, at(9 * 288 * 300 - 300, 1));
    return sizes + std::to_string(last.window->size()) + " buckets in 6 h";
  });
  const std::string state = owner_state(GetParam()) + "; ";
  EXPECT_EQ(said, state + state + state + "73 buckets in 6 h");
}

struct clock_case {
  const char* name;
  std::vector<sample> runs;  // before the last
  sample last;
  const char* window;        // the last run's, 6 h
};

TEST_P(Store, ClockStepsDropWhatLiesAheadAndLeaveGaps) {
  const std::vector<clock_case> cases = {
      // Set back by an hour: the hour ahead is gone, and its bucket, when
      // the time comes again, holds only the samples taken then.
      {"back", {at(0, 100), at(hour, 90), at(hour / 2, 95)}, at(hour, 99), "0/100/1 1800/95/1 3600/99/1"},
      // Set forward by two days: what came before is a gap, not a slope.
      {"forward", {at(0, 100), at(300, 99)}, at(48 * hour, 50), "172800/50/1"},
      // Set back past the whole history: nothing is left of it.
      {"back_a_week", {at(0, 100), at(300, 99)}, at(-8 * 24 * hour, 7), "-691200/7/1"},
  };
  for (const clock_case& c : cases) {
    const std::string said = run([&](int dir) {
      unlinkat(dir, file_name(key).c_str(), 0);
      for (const sample& s : c.runs)
        if (!add(dir, s).window) return std::string("an earlier run failed");
      return shown_then(add(dir, c.last), dir);
    });
    EXPECT_EQ(said, std::string(c.window) + "; " + owner_state(GetParam())) << c.name;
  }
}

// A way a history file is found damaged or not the account's: what is done
// to it (in the directory open as `dir`, with `outside` a file of the same
// account out of the directory), and the window the next run reads.
struct damage_case {
  const char* name;
  void (*damage)(int dir, const std::string& outside);
  const char* window;
  bool root_only = false;
};

void flip_byte(int dir, off_t offset) {
  const int fd = openat(dir, file_name(key).c_str(), O_RDWR);
  unsigned char c = 0;
  if (fd < 0 || pread(fd, &c, 1, offset) != 1) return;
  c ^= 0x10;
  if (pwrite(fd, &c, 1, offset) != 1) return;
  close(fd);
}

const damage_case damages[] = {
    {"truncated_in_a_bucket",
     [](int dir, const std::string&) {
       const int fd = openat(dir, file_name(key).c_str(), O_RDWR);
       if (fd >= 0 && ftruncate(fd, slots_offset + (slot_of(t0 + 300) + 1) * slot_size - 5) == 0)
         close(fd);
     },
     "0/100/1 600/98/1"},
    {"a_bucket_with_a_bad_checksum",
     [](int dir, const std::string&) {
       flip_byte(dir, slots_offset + slot_of(t0) * slot_size + 9);
     },
     "300/99/1 600/98/1"},
    {"a_damaged_newest_bucket_record",
     [](int dir, const std::string&) { flip_byte(dir, newest_offset + 1); },
     "0/100/1 300/99/1 600/98/1"},
    {"a_bad_header",
     [](int dir, const std::string&) { flip_byte(dir, 30); }, "600/98/1"},
    {"mode_0777",
     [](int dir, const std::string&) { fchmodat(dir, file_name(key).c_str(), 0777, 0); },
     "0/100/1 300/99/1 600/98/1"},
    {"a_symbolic_link_out",
     [](int dir, const std::string& outside) {
       unlinkat(dir, file_name(key).c_str(), 0);
       if (symlinkat(outside.c_str(), dir, file_name(key).c_str()) != 0) return;
     },
     "600/98/1"},
    {"a_hard_link_out",
     [](int dir, const std::string& outside) {
       unlinkat(dir, file_name(key).c_str(), 0);
       if (linkat(AT_FDCWD, outside.c_str(), dir, file_name(key).c_str(), 0) != 0) return;
     },
     "600/98/1"},
    {"another_owner",
     [](int dir, const std::string&) {
       if (fchownat(dir, file_name(key).c_str(), 4321, 4321, AT_SYMLINK_NOFOLLOW) != 0) return;
     },
     "600/98/1", true},
};

TEST_P(Store, ADamagedOrForeignFileIsMendedWithoutAWriteOutside) {
  for (const damage_case& c : damages) {
    if (c.root_only && GetParam().uid != 0) continue;
    const std::string outside = tmp_ / (std::string("outside-") + c.name);
    // A copy of a history the account could be lured to write through.
    const std::string said = run([&](int dir) {
      unlinkat(dir, file_name(key).c_str(), 0);
      if (!add(dir, at(0, 100)).window || !add(dir, at(300, 99)).window)
        return std::string("the first runs failed");
      return std::string();
    });
    ASSERT_EQ(said, "") << c.name;
    std::string before;
    {
      const std::string file = tmp_ / "h" + "/" + file_name(key);
      std::ifstream in(file, std::ios::binary);
      before.assign(std::istreambuf_iterator<char>(in), {});
      std::ofstream(outside, std::ios::binary) << before;
      if (chown(outside.c_str(), GetParam().uid, GetParam().gid) != 0) FAIL() << "chown";
      chmod(outside.c_str(), 0600);
    }
    const std::string mended = as_account(GetParam(), tmp_ / "h", [&](int dir) {
      c.damage(dir, outside);
      return shown_then(add(dir, at(600, 98)), dir);
    });
    EXPECT_EQ(mended, std::string(c.window) + "; " + owner_state(GetParam())) << c.name;
    std::ifstream in(outside, std::ios::binary);
    const std::string after((std::istreambuf_iterator<char>(in)), {});
    EXPECT_TRUE(after == before) << c.name << ": the file outside was written";
  }
}

TEST_P(Store, AFileSizeLimitCostsTheRunItsHistoryNotItsLife) {
  for (rlim_t limit : {rlim_t{0}, rlim_t{8192}, rlim_t{file_size - 1}}) {
    const std::string said = run([&](int dir) {
      const struct rlimit r = {limit, limit};
      if (setrlimit(RLIMIT_FSIZE, &r) != 0) return std::string("setrlimit");
      return shown_then(add(dir, at(0, 100)), dir);
    });
    EXPECT_EQ(said, "none: the file size limit is below a history's size; missing") << limit;
  }
}

TEST_P(Store, PastItsDeadlineARunLeavesTheHistoryAsItWas) {
  const std::string said = run([](int dir) {
    unlinkat(dir, file_name(key).c_str(), 0);
    if (!add(dir, at(0, 100)).window) return std::string("the first run failed");
    const std::string late = shown(add_sample(dir, key, at(300, 1), 6 * hour, monotonic_ns() - 1));
    return late + "; " + shown(add(dir, at(310, 99)));
  });
  EXPECT_EQ(said, "none: this run's time for the histories is up; 0/100/1 300/99/1");
}

TEST_P(Store, HistoriesUntouchedForLongerThanTheirSpanAreRemoved) {
  const std::string said = run([](int dir) {
    const auto make = [&](const char* name, std::int64_t age) {
      const int fd = openat(dir, name, O_RDWR | O_CREAT, 0600);
      const struct timespec times[2] = {{t0 - age, 0}, {t0 - age, 0}};
      futimens(fd, times);
      close(fd);
    };
    make("fs-00000000000000aa", span_seconds + hour);  // stale
    make("fs-00000000000000bb", span_seconds - hour);  // still within its span
    make("queries-16k", 30 * 24 * hour);               // not a history
    prune(dir, t0);
    make("fs-00000000000000cc", span_seconds + hour);  // stale, but pruned today
    prune(dir, t0 + hour);
    std::string left;
    for (const char* name :
         {"fs-00000000000000aa", "fs-00000000000000bb", "queries-16k", "fs-00000000000000cc"}) {
      struct stat st;
      left += std::string(name) + (fstatat(dir, name, &st, 0) == 0 ? " kept; " : " removed; ");
    }
    prune(dir, t0 + 25 * hour);
    struct stat st;
    return left + (fstatat(dir, "fs-00000000000000cc", &st, 0) == 0 ? "cc kept" : "cc removed");
  });
  EXPECT_EQ(said,
            "fs-00000000000000aa removed; fs-00000000000000bb kept; queries-16k kept; "
            "fs-00000000000000cc kept; cc removed");
}

// The entry of a history in the summary, for a bucket at t0 + `offset`.
summary_entry entry_of(std::uint64_t hash, std::int64_t offset, std::uint64_t avail,
                       std::uint64_t used) {
  return {hash, {t0 + offset, avail, used, avail, used}, INT64_MIN, 0, {no_trend{}, no_trend{}}};
}

// The open bucket the summary in `dir` holds for `hash`, as
// "OFFSET/AVAIL/USED" relative to t0, or "none".
std::string open_in(int dir, std::uint64_t hash) {
  const summary kept(dir, far_deadline());
  if (!kept.usable()) return "no summary";
  const std::optional<summary_entry> e = kept.find(hash);
  if (!e) return "none";
  return std::to_string(e->open.start - t0) + "/" + std::to_string(e->open.min_avail_bytes) + "/" +
         std::to_string(e->open.max_used_bytes);
}

std::string summary_state(int dir) {
  struct stat st;
  if (fstatat(dir, "summary", &st, AT_SYMLINK_NOFOLLOW) != 0) return "missing";
  std::ostringstream text;
  text << std::oct << (st.st_mode & 07777) << std::dec << " " << st.st_size << " uid " << st.st_uid;
  return text.str();
}

TEST_P(Store, TheSummaryKeepsEntriesApartAndDropsADamagedOneAlone) {
  // Two hashes whose probes start at one entry, and a third elsewhere.
  constexpr std::uint64_t a = 5, b = 5 + entry_count, c = 6 + 2 * entry_count;
  const std::string said = run([](int dir) {
    summary kept(dir, far_deadline());
    const summary_entry entries[] = {entry_of(a, 0, 100, 1), entry_of(b, 300, 90, 2),
                                     entry_of(c, 600, 80, 3)};
    if (kept.write(entries, t0, far_deadline())) return std::string("not written");
    std::string text = open_in(dir, a) + " " + open_in(dir, b) + " " + open_in(dir, c) + "; ";
    // A flipped byte in b's entry (the one after a's): b alone is gone,
    // and a history written again has it back.
    const int fd = openat(dir, "summary", O_RDWR);
    unsigned char byte = 0;
    const off_t at = entries_offset + (first_entry(b) + 1) * entry_size + 20;
    if (fd < 0 || pread(fd, &byte, 1, at) != 1) return std::string("cannot read");
    byte ^= 0x10;
    if (pwrite(fd, &byte, 1, at) != 1) return std::string("cannot write");
    close(fd);
    text += open_in(dir, a) + " " + open_in(dir, b) + " " + open_in(dir, c) + "; ";
    const summary_entry again[] = {entry_of(b, 900, 70, 4)};
    kept.write(again, t0, far_deadline());
    return text + open_in(dir, b) + "; " + summary_state(dir);
  });
  EXPECT_EQ(said, "0/100/1 300/90/2 600/80/3; 0/100/1 none 600/80/3; 900/70/4; 600 2101248 uid " +
                      std::to_string(GetParam().uid));
}

// A summary cut short while a run has it mapped (by hand, or a copy-on-write
// filesystem that runs full) costs that run its entries, not its life; the
// next run makes the file whole again.
TEST_P(Store, ASummaryCutShortUnderARunCostsItsEntriesNotItsLife) {
  const std::string said = run([](int dir) {
    summary kept(dir, far_deadline());
    const summary_entry first[] = {entry_of(9, 0, 100, 1)};
    if (kept.write(first, t0, far_deadline())) return std::string("not written");
    std::string text = open_in(dir, 9) + "; ";
    const int fd = openat(dir, "summary", O_RDWR);
    if (fd < 0 || ftruncate(fd, 0) != 0) return std::string("cannot cut");
    close(fd);
    text += kept.find(9) ? "found" : "none";
    const summary_entry later[] = {entry_of(9, 300, 90, 2)};
    kept.write(later, t0, far_deadline());
    text += std::string("; ") + (kept.find(9) ? "found" : "none") + "; ";
    const summary_entry again[] = {entry_of(9, 600, 80, 3)};
    summary next(dir, far_deadline());
    next.write(again, t0, far_deadline());
    return text + open_in(dir, 9) + "; " + summary_state(dir);
  });
  EXPECT_EQ(said, "0/100/1; none; none; 600/80/3; 600 2101248 uid " +
                      std::to_string(GetParam().uid));
}

TEST_P(Store, RunsAtOnceMergeIntoOneBucketOfTheSummary) {
  const std::string said = run([](int dir) {
    const int failed = failures_at_once([&](int i) {
      summary kept(dir, far_deadline());
      const summary_entry mine[] = {entry_of(7, 0, 100 - i, 50 + i)};
      return !kept.write(mine, t0, far_deadline());
    });
    return std::to_string(failed) + " failed; " + open_in(dir, 7);
  });
  EXPECT_EQ(said, "0 failed; 0/93/57");
}

struct summary_clock_case {
  const char* name;
  summary_entry kept;         // written by a run at its bucket's start
  std::int64_t now;           // the next run's time, relative to t0
  const char* open;           // after that run's entry for the bucket of t0
};

TEST_P(Store, TheSummaryDropsABucketAheadOfTheClock) {
  const summary_clock_case cases[] = {
      // Set back by an hour: the bucket ahead is gone, and when its time
      // comes again it holds only the samples taken then.
      {"back", entry_of(7, hour, 1, 1000), 10, "0/100/1"},
      // A run of the bucket before, still writing when the next began.
      {"next", entry_of(7, 300, 1, 1000), 299, "0/100/1"},
      // A later run of the same bucket: merged.
      {"same", entry_of(7, 0, 90, 5), 10, "0/90/5"},
  };
  for (const summary_clock_case& c : cases) {
    const std::string said = run([&](int dir) {
      unlinkat(dir, "summary", 0);
      summary kept(dir, far_deadline());
      const summary_entry first[] = {c.kept}, next[] = {entry_of(7, 0, 100, 1)};
      if (kept.write(first, c.kept.open.start, far_deadline()) ||
          kept.write(next, t0 + c.now, far_deadline()))
        return std::string("not written");
      return open_in(dir, 7);
    });
    EXPECT_EQ(said, c.open) << c.name;
  }
}

TEST_P(Store, ASummaryNotTheAccountsOwnIsReplacedAndABadHeaderStartsItAfresh) {
  const std::string outside = tmp_ / "outside-summary";
  std::ofstream(outside) << "not a summary";
  ASSERT_EQ(chown(outside.c_str(), GetParam().uid, GetParam().gid), 0);
  const std::string said = run([&](int dir) {
    unlinkat(dir, "summary", 0);
    if (symlinkat(outside.c_str(), dir, "summary") != 0) return std::string("symlink");
    {
      summary kept(dir, far_deadline());
      const summary_entry e[] = {entry_of(9, 0, 100, 1)};
      if (kept.write(e, t0, far_deadline())) return std::string("not written");
    }
    std::string text = open_in(dir, 9) + " " + summary_state(dir) + "; ";
    const int fd = openat(dir, "summary", O_RDWR);
    if (fd < 0 || pwrite(fd, "X", 1, 3) != 1) return std::string("cannot damage the header");
    close(fd);
    return text + open_in(dir, 9) + " " + summary_state(dir);
  });
  const std::string state = "600 2101248 uid " + std::to_string(GetParam().uid);
  EXPECT_EQ(said, "0/100/1 " + state + "; none " + state);
  std::ifstream in(outside);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "not a summary");
}

struct earlier_case {
  const char* name;
  bucket earlier;
  const char* window;  // after runs at 0 (100 available) and 300 (99)
};

TEST_P(Store, ABucketTheSummaryKeptReachesItsFile) {
  const earlier_case cases[] = {
      // The bucket that closed, with what later runs of it saw.
      {"closed", {t0, 90, 5, 90, 5}, "0/90/5 300/99/1"},
      // The run's own bucket, as the summary has it so far.
      {"open", {t0 + 300, 95, 7, 95, 7}, "0/100/1 300/95/7"},
      // One a span older, whose slot holds a newer bucket: left out.
      {"older than its slot", {t0 - span_seconds, 1, 1000, 1, 1000}, "0/100/1 300/99/1"},
      // One after the run's, from a clock since set back: left out.
      {"ahead", {t0 + 600, 1, 1000, 1, 1000}, "0/100/1 300/99/1"},
  };
  for (const earlier_case& c : cases) {
    const std::string said = run([&](int dir) {
      unlinkat(dir, file_name(key).c_str(), 0);
      if (!add(dir, at(0, 100)).window) return std::string("the first run failed");
      return shown(add_sample(dir, key, at(300, 99), 6 * hour, far_deadline(), c.earlier));
    });
    EXPECT_EQ(said, c.window) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Accounts, Store, testing::Values(account{0, 0}, test::nobody),
                         [](const testing::TestParamInfo<account>& i) {
                           return i.param.uid == 0 ? "root" : "nobody";
                         });

TEST(FullDisk, CostsTheRunItsHistory) {
  test::sandbox sb;
  VOLPROBE_REQUIRE_SANDBOX(sb);
  const std::string small = sb.mount_tmpfs("small", 64 * 1024, 100);
  VOLPROBE_SETUP(sb, small);
  VOLPROBE_SETUP(sb, sb.fill_file(small + "/filler", 60 * 1024));
  // The file is made whole while there is room, then the disk fills.
  const int dir = open(small.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir, 0);
  EXPECT_EQ(shown(add(dir, at(0, 100))), "none: cannot write the history: No space left on device");
  EXPECT_EQ(file_state(dir), "600 97792 uid 0");
  close(dir);
}

}  // namespace
}  // namespace volprobe::history
