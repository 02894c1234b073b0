// SPDX-License-Identifier: GPL-3.0-or-later
// The supervisor, through a small supervised program: ordinary runs pass
// through unchanged, a crash is reported, and the timeout holds even when
// the run is stuck in a filesystem that never answers.
#include "supervisor/protocol.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "supervisor/cut_off.h"
#include "supervisor/hung_mount.h"
#include "support/run.h"

namespace volprobe::test {
namespace {

using strings = std::vector<std::string>;
using test::run_result;

run_result run_probe(const strings& steps, bool merged = false, bool supervised = true,
                     int limit = 15) {
  strings args;
  if (!supervised) args.push_back("unsupervised");
  args.insert(args.end(), steps.begin(), steps.end());
  test::run_options options;
  options.kill_after_seconds = limit;
  options.merge_stderr = merged;
  return test::run_program(SUPERVISED_PROBE, args, options);
}

// --- The supervisor's view of the deadline --------------------------------

TEST(SupervisorDeadline, FollowsSettingsUntilArmedThenTheAlarm) {
  // What the run writes into its page, as the supervisor reads it.
  auto page = std::make_unique<supervisor::run_page>();
  const std::int64_t start = 1'000'000'000;
  supervisor::write_settings(*page, {10, 2, 0});
  supervisor::deadline_state view = supervisor::read_view(*page, start);
  EXPECT_EQ(supervisor::deadline_ns(view), 11'000'000'000);

  supervisor::write_settings(*page, {2, 3, 0});
  supervisor::deadline_state shorter = supervisor::read_view(*page, start);
  EXPECT_EQ(supervisor::deadline_ns(shorter), 3'000'000'000);
  EXPECT_EQ(shorter.state, 3);
  EXPECT_TRUE(supervisor::comes_sooner(view, shorter)) << "a shorter interval wakes it";

  supervisor::write_settings(*page, {2, 3, 0}, 5'000'000'000);
  supervisor::deadline_state armed = supervisor::read_view(*page, start);
  EXPECT_EQ(supervisor::deadline_ns(armed), 7'000'000'000 + supervisor::backstop_grace_ns);
  EXPECT_FALSE(supervisor::comes_sooner(shorter, armed)) << "arming puts the deadline later";

  // The alarm is armed once; later settings change the state it reports,
  // not when it fires.
  supervisor::write_settings(*page, {30, 1, 0});
  view = supervisor::read_view(*page, start);
  EXPECT_EQ(supervisor::deadline_ns(view), 7'000'000'000 + supervisor::backstop_grace_ns);
  EXPECT_EQ(view.state, 1);
  EXPECT_FALSE(view.fired);
  supervisor::deadline_state query_limit = supervisor::read_view(*page, start);
  query_limit.query_timeout = 3;
  EXPECT_TRUE(supervisor::comes_sooner(view, query_limit)) << "a query timeout wakes it";
  page->fired_state = 2;
  page->fired = 1;
  view = supervisor::read_view(*page, start);
  EXPECT_TRUE(view.fired);
  EXPECT_EQ(view.state, 2);
}

// --- Ordinary runs are unchanged -------------------------------------------

struct passthrough_case {
  const char* name;
  strings steps;
  bool merged;
  const char* out;
  const char* err;
  int exit_code;
};

TEST(SupervisedRun, PassesOutputAndExitStatusThroughUnchanged) {
  const std::string big(100000, 'x');
  // Pages that one stream ended and the other went on in, under 2>&1.
  const std::string crossing = big + "\n" + big + "\n" + big;
  // More than the supervisor passes on at once.
  const std::string pieces = big + big + big;
  const passthrough_case cases[] = {
      {"plain", {"out", "DISK OK\n"}, false, "DISK OK\n", "", 0},
      {"both streams", {"out", "on out\n", "err", "on err\n", "exit", "1"}, false, "on out\n",
       "on err\n", 1},
      {"2>&1 keeps the order of flushed output",
       {"out", "first\n", "flush", "err", "second\n", "out", "third\n", "exit", "2"}, true,
       "first\nsecond\nthird\n", "", 2},
      {"2>&1 with buffered output after the unbuffered",
       {"out", "buffered\n", "err", "unbuffered\n"}, true, "unbuffered\nbuffered\n", "", 0},
      {"large output", {"out", big, "err", big, "exit", "3"}, false, big.c_str(), big.c_str(), 3},
      {"output passed on in pieces", {"out", big, "out", big, "out", big}, false,
       pieces.c_str(), "", 0},
      {"2>&1 with large writes of both across pages",
       {"out", big, "flush", "err", "\n" + big + "\n", "out", big}, true, crossing.c_str(), "", 0},
      {"dependent", {"exit", "4"}, false, "", "", 4},
      {"armed run ending in time", {"t", "5", "arm", "out", "fine\n"}, false, "fine\n", "", 0},
  };
  for (const passthrough_case& c : cases) {
    SCOPED_TRACE(c.name);
    run_result supervised = run_probe(c.steps, c.merged);
    run_result plain = run_probe(c.steps, c.merged, false);
    EXPECT_TRUE(supervised.eof);
    EXPECT_EQ(supervised.out, c.out);
    EXPECT_EQ(supervised.err, c.err);
    EXPECT_EQ(supervised.exit_status, c.exit_code);
    EXPECT_EQ(supervised.out, plain.out);
    EXPECT_EQ(supervised.err, plain.err);
    EXPECT_EQ(supervised.wait_status, plain.wait_status);
  }
}

TEST(SupervisedRun, ErrorsToAFileOrTheNullDeviceAreWrittenAsUnsupervised) {
  // A file no one waits on to close takes the run's standard error as it
  // comes; standard output still follows the run's end, a crash line first.
  struct errors_case {
    strings steps;
    std::string out;
    int exit_status;
  };
  const errors_case cases[] = {
      {{"err", "first\n", "out", "status\n", "err", "second\n", "exit", "1"}, "status\n", 1},
      {{"out", "held\n", "err", "before the crash\n", "crash", "11"},
       "UNKNOWN - volprobe ended by signal 11 (Segmentation fault)\n", 3},
  };
  for (const char* where : {"file", "null"}) {
    const bool null_device = std::string(where) == "null";
    for (const errors_case& c : cases) {
      SCOPED_TRACE(std::string(where) + ": " + c.steps[1]);
      std::string errors[2];
      for (bool supervised : {true, false}) {
        const int fd = null_device ? open("/dev/null", O_WRONLY | O_CLOEXEC)
                                   : open(".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        strings args;
        if (!supervised) args.push_back("unsupervised");
        args.insert(args.end(), c.steps.begin(), c.steps.end());
        test::run_options options;
        options.kill_after_seconds = 15;
        options.stderr_fd = fd;
        run_result r = test::run_program(SUPERVISED_PROBE, args, options);
        if (supervised) {
          EXPECT_EQ(r.out, c.out);
          EXPECT_EQ(r.exit_status, c.exit_status);
        }
        char buffer[256];
        const ssize_t n = pread(fd, buffer, sizeof buffer, 0);
        errors[supervised].assign(buffer, n > 0 ? static_cast<size_t>(n) : 0);
        close(fd);
      }
      EXPECT_EQ(errors[1], errors[0]);
      if (!null_device) {
        EXPECT_NE(errors[1], "");
      }
    }
  }
}

TEST(SupervisedRun, OnlyTheSupervisorRunsAsABatchProcess) {
  // The supervisor takes what the run writes without preempting it; the run
  // keeps the caller's scheduling, and so do the threads it starts.
  EXPECT_EQ(run_probe({"policies"}).out, "run other supervisor batch\n");
}

TEST(SupervisedRun, CallerThatStopsReadingEndsTheRunAsBefore) {
  // With SIGPIPE in its default action the run ends by it at its first
  // write, flushed or at exit; with SIGPIPE ignored it carries on.
  const strings cases[] = {
      {"out", "status\n", "flush", "exit", "0"},
      {"out", "never flushed\n", "exit", "1"},
      {"err", "on stderr only\n", "exit", "2"},
  };
  for (bool ignore_sigpipe : {false, true}) {
    for (const strings& steps : cases) {
      strings plain{"unsupervised"};
      plain.insert(plain.end(), steps.begin(), steps.end());
      EXPECT_EQ(test::run_with_reader_gone(SUPERVISED_PROBE, steps, ignore_sigpipe),
                test::run_with_reader_gone(SUPERVISED_PROBE, plain, ignore_sigpipe))
          << steps[1] << (ignore_sigpipe ? " (SIGPIPE ignored)" : "");
    }
  }
}

TEST(SupervisedRun, SlowRunEndsThroughItsOwnAlarm) {
  // The run's own handler prints the line; the output it still buffers
  // follows when it exits; the supervisor adds nothing.
  const passthrough_case cases[] = {
      {"default state", {"t", "1", "arm", "out", "buffered\n", "sleep", "5000"}, false,
       "CRITICAL - Plugin timed out\nbuffered\n", "", 2},
      {"state from -t", {"t", "1:WARNING", "arm", "sleep", "5000"}, false,
       "WARNING - Plugin timed out\n", "", 1},
  };
  for (const passthrough_case& c : cases) {
    SCOPED_TRACE(c.name);
    run_result supervised = run_probe(c.steps, c.merged);
    run_result plain = run_probe(c.steps, c.merged, false);
    EXPECT_EQ(supervised.out, c.out);
    EXPECT_EQ(supervised.exit_status, c.exit_code);
    EXPECT_EQ(supervised.out, plain.out);
    EXPECT_EQ(supervised.wait_status, plain.wait_status);
    expect_ends_at(supervised, 1);
    expect_ends_at(plain, 1);
  }
}

TEST(SupervisedRun, CrashAfterTheTimeoutLineAddsNothing) {
  // The handler's exit crashes (here in an exit handler, before the buffered
  // output is flushed): the timeout line and state stand.
  run_result r = run_probe({"t", "1", "arm", "out", "lost\n", "crash_at_exit", "11", "sleep",
                            "5000"});
  EXPECT_TRUE(r.eof);
  EXPECT_EQ(r.out, "CRITICAL - Plugin timed out\n");
  EXPECT_EQ(r.exit_status, 2);
  expect_ends_at(r, 1);
}

TEST(SupervisedRun, CrashIsReportedUnknown) {
  const passthrough_case cases[] = {
      {"segmentation fault", {"out", "lost\n", "crash", "11"}, false,
       "UNKNOWN - volprobe ended by signal 11 (Segmentation fault)\n", "", 3},
      {"abort after flushed output", {"out", "kept\n", "flush", "crash", "6"}, false,
       "UNKNOWN - volprobe ended by signal 6 (Aborted)\nkept\n", "", 3},
  };
  for (const passthrough_case& c : cases) {
    SCOPED_TRACE(c.name);
    run_result r = run_probe(c.steps, c.merged);
    EXPECT_TRUE(r.eof);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.exit_status, c.exit_code);
  }
}

// --- The supervisor's own deadline -----------------------------------------

struct deadline_case {
  const char* name;
  strings steps;
  const char* out;
  int exit_code;
  double timeout;  // seconds the run is allowed before the line
};

TEST(SupervisedRun, DeadlineHoldsWhenTheAlarmCannotRun) {
  // A run whose alarm never gets through, and a slow one before arming
  // (the setting in force then is the last -t seen).
  const deadline_case cases[] = {
      {"alarm held back", {"t", "1", "arm", "hold", "sleep", "5000"},
       "CRITICAL - Plugin timed out\n", 2, 1},
      {"the line comes before flushed output",
       {"t", "1:OK", "out", "early\n", "flush", "arm", "hold", "sleep", "5000"},
       "OK - Plugin timed out\nearly\n", 0, 1},
      {"before arming", {"t", "5", "t", "1:UNKNOWN", "sleep", "5000", "arm"},
       "UNKNOWN - Plugin timed out\n", 3, 1},
  };
  for (const deadline_case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_cut_off(run_probe(c.steps), c.out, c.exit_code, c.timeout);
  }
}

// --- Filesystems that never answer -----------------------------------------

TEST(SupervisedRun, TimeoutHoldsAgainstAHungFilesystem) {
  const hung_case cases[] = {
      {"statfs after arming", "statfs", {"t", "2", "arm", "statvfs", "MOUNT"},
       "CRITICAL - Plugin timed out\n", 2, 2},
      {"state from -t", "statfs", {"t", "2:UNKNOWN", "arm", "statvfs", "MOUNT"},
       "UNKNOWN - Plugin timed out\n", 3, 2},
      {"probe before arming", "getattr", {"t", "2", "stat", "MOUNT", "arm"},
       "CRITICAL - Plugin timed out\n", 2, 2},
  };
  for (const hung_case& c : cases) {
    hung_mount fs(c.mode);
    if (!fs.skip_reason().empty()) GTEST_SKIP() << fs.skip_reason();
    SCOPED_TRACE(c.name);
    expect_cut_off(run_probe(with_mount(c.args, fs.path())), c.out, c.exit_code, c.timeout);
  }
}

TEST(SupervisedRun, ProbeBeforeAnyTimeoutOptionHasTheDefault) {
  // A -t that comes after the probe cannot bound it: 10 seconds hold.
  hung_mount fs("getattr");
  if (!fs.skip_reason().empty()) GTEST_SKIP() << fs.skip_reason();
  run_result r = run_probe({"stat", fs.path(), "t", "1", "arm"}, false, true, 20);
  expect_cut_off(r, "CRITICAL - Plugin timed out\n", 2, 10);
}

TEST(SupervisedRun, AnsweringFilesystemRunsNormally) {
  hung_mount fs("answer");
  if (!fs.skip_reason().empty()) GTEST_SKIP() << fs.skip_reason();
  run_result r =
      run_probe({"t", "2", "stat", fs.path(), "arm", "statvfs", fs.path(), "out", "done\n"});
  EXPECT_TRUE(r.eof);
  EXPECT_EQ(r.out, "done\n");
  EXPECT_EQ(r.exit_status, 0);
}

}  // namespace
}  // namespace volprobe::test
