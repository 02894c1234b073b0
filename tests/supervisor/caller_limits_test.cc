// SPDX-License-Identifier: GPL-3.0-or-later
// The built program under the limits its caller sets and the ways its
// caller reads: whatever the caller allows, a run ends by its timeout with
// a status that is true, and never exits 0 unless its whole output reached
// the caller. No process for the supervisor: the run ends UNKNOWN at once,
// asking nothing. Few descriptors, a small file-size limit, a small address
// space: the run is supervised as ever and says what it measured. A caller
// that reads only after the deadline, or never: UNKNOWN.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "supervisor/hung_mount.h"
#include "support/run.h"

namespace volprobe::test {
namespace {

using strings = std::vector<std::string>;

double now_s() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// An account no other process runs as, so that a process limit of 1 leaves
// it its own process and no other: a service account without a session.
constexpr account lone{64991, 65534};

// How the caller treats the run.
struct caller {
  std::vector<std::pair<int, rlim_t>> limits;  // set in the child before it starts the program
  std::optional<account> as;
  double reads_after = 0;  // seconds before the caller begins to read standard output
  bool full_pipe = false;  // standard output a full pipe that nobody reads
};

struct outcome {
  std::string out, err;
  int exit_status = -1;  // -1: ended by a signal, or still running when cut
  double exit_seconds = 0;
  size_t prefilled = 0;  // bytes of the full pipe before the run
};

// Fills the pipe written through `fd` until it takes no more; the bytes.
size_t fill(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  static const std::string block(4096, 'x');
  size_t n = 0;
  for (ssize_t w; (w = write(fd, block.data(), block.size())) > 0;) n += static_cast<size_t>(w);
  fcntl(fd, F_SETFL, flags);
  return n;
}

// Reads what is in `fd` now, without waiting; false at end-of-file.
bool drain(int fd, std::string& into) {
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) into.append(buffer, static_cast<size_t>(n));
    if (n == 0) return false;
    if (n < 0) return errno == EAGAIN || errno == EINTR;
  }
}

// Starts the built program as `c` says, with LC_ALL=C, and waits up to 20 s
// for it to end, reading as the caller does.
outcome run_as(const caller& c, const strings& args) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return {};
  outcome r;
  if (c.full_pipe) r.prefilled = fill(out[1]);
  std::vector<char*> argv{const_cast<char*>(VOLPROBE_BINARY)};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  char lc_all[] = "LC_ALL=C", path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
  // The leak checker of a sanitized build needs a process of its own at
  // exit, which a process limit does not leave it.
  char no_leak_check[] = "ASAN_OPTIONS=detect_leaks=0";
  std::vector<char*> env{lc_all, path};
  for (const auto& limit : c.limits)
    if (limit.first == RLIMIT_NPROC) env.push_back(no_leak_check);
  env.push_back(nullptr);
  const double start = now_s();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    // As a daemon starts a plugin: the three standard descriptors and no
    // other, whatever this test inherited, so that a limit leaves the run
    // just what it says.
    close_range(3, ~0U, 0);
    if (c.as && (setgroups(0, nullptr) != 0 || setgid(c.as->gid) != 0 || setuid(c.as->uid) != 0))
      _exit(126);
    for (const auto& [resource, value] : c.limits) {
      const struct rlimit l{value, value};
      setrlimit(resource, &l);
    }
    execve(argv[0], argv.data(), env.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  fcntl(out[0], F_SETFL, O_NONBLOCK);
  fcntl(err[0], F_SETFL, O_NONBLOCK);
  bool out_open = true, err_open = true, ended = false;
  int status = 0;
  while (now_s() - start < 20 && (!ended || out_open || err_open)) {
    if (!ended && waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
      r.exit_seconds = now_s() - start;
    }
    const bool reading = !c.full_pipe && now_s() - start >= c.reads_after;
    if (reading && out_open) out_open = drain(out[0], r.out);
    if (err_open) err_open = drain(err[0], r.err);
    if (c.full_pipe && ended) out_open = drain(out[0], r.out);
    struct timespec pause{0, 2'000'000};
    nanosleep(&pause, nullptr);
  }
  if (!ended) {
    kill(pid, SIGKILL);
    r.exit_seconds = now_s() - start;
  } else if (WIFEXITED(status)) {
    r.exit_status = WEXITSTATUS(status);
  }
  close(out[0]);
  close(err[0]);
  return r;
}

// The test filesystem hung on usage queries, and beside it `healthy` tmpfs
// mounts of 1 MiB with long names (a status line of 160 bytes each).
class limited_caller : public ::testing::Test {
 protected:
  void SetUp() override {
    fs_ = std::make_unique<hung_mount>("statfs");
    if (!fs_->skip_reason().empty()) GTEST_SKIP() << fs_->skip_reason();
  }

  // Mounts `count` tmpfs; -p of each, in order.
  strings mount_healthy(int count) {
    strings paths;
    for (int i = 0; i < count; ++i) {
      const std::string dir =
          "/tmp/caller-limits/" + std::to_string(100 + i) + "-a-healthy-filesystem-of-one-mebibyte";
      std::filesystem::create_directories(dir);
      if (mount("healthy", dir.c_str(), "tmpfs", 0, "size=1m,nr_inodes=1000") != 0)
        ADD_FAILURE() << "cannot mount " << dir << ": " << std::strerror(errno);
      paths.insert(paths.end(), {"-p", dir});
    }
    return paths;
  }

  std::unique_ptr<hung_mount> fs_;
};

const strings thresholds{"-t", "2", "-w", "10%", "-c", "5%"};

strings with(strings args, const strings& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

void expect_between(double seconds, double from, double to) {
  EXPECT_GE(seconds, from) << "ended early";
  EXPECT_LE(seconds, to) << "ended late";
}

std::ostream& operator<<(std::ostream& os, const outcome& r) {
  return os << "exit " << r.exit_status << " after " << r.exit_seconds << " s\nout: " << r.out
            << "\nerr: " << r.err;
}

const char timed_out[] = "CRITICAL - Plugin timed out\n";

// With the hung filesystem: each limit ends the run by its timeout (or, with
// no process to be had, at once) with that line; a run of the healthy ones
// says what the same run without the limit says.
struct limit_case {
  const char* name;
  std::vector<std::pair<int, rlim_t>> limits;
  std::optional<account> as;
  const char* hung_out;  // nullptr: timed out
  int hung_exit;
  // The address sanitizer's own start needs more descriptors than this.
  bool too_few_for_the_sanitizer = false;
};

void PrintTo(const limit_case& c, std::ostream* os) { *os << c.name; }

const char no_descriptor[] =
    "DISK UNKNOWN: cannot start the run's supervisor - no descriptor for the record (Too many "
    "open files)\n";

const limit_case limit_cases[] = {
    {"no process for the supervisor",
     {{RLIMIT_NPROC, 1}},
     lone,
     "DISK UNKNOWN: cannot start the run's supervisor - no new process (Resource temporarily "
     "unavailable)\n",
     3},
    {"process limit as root", {{RLIMIT_NPROC, 1}}, std::nullopt, nullptr, 2},
    // Too few descriptors to open the record: asking unmarked could add a
    // stuck process, so nothing is asked.
    {"4 descriptors", {{RLIMIT_NOFILE, 4}}, std::nullopt, no_descriptor, 3, true},
    {"5 descriptors", {{RLIMIT_NOFILE, 5}}, std::nullopt, no_descriptor, 3, true},
    {"6 descriptors", {{RLIMIT_NOFILE, 6}}, std::nullopt, nullptr, 2, true},
    {"4 descriptors as nobody", {{RLIMIT_NOFILE, 4}}, nobody, no_descriptor, 3, true},
    {"6 descriptors as nobody", {{RLIMIT_NOFILE, 6}}, nobody, nullptr, 2, true},
    {"file size 0", {{RLIMIT_FSIZE, 0}}, std::nullopt, nullptr, 2},
    {"file size 8 KiB as nobody", {{RLIMIT_FSIZE, 8192}}, nobody, nullptr, 2},
};

class each_limit : public limited_caller,
                   public ::testing::WithParamInterface<limit_case> {};

TEST_P(each_limit, EndsByTheTimeoutWithATrueStatus) {
  const limit_case& c = GetParam();
#if defined(__SANITIZE_ADDRESS__)
  if (c.too_few_for_the_sanitizer)
    GTEST_SKIP() << "the address sanitizer needs more descriptors than " << c.name << " to start";
#endif
  const strings healthy = mount_healthy(3);
  {
    const caller limited{c.limits, c.as};
    const outcome hung = run_as(limited, with(thresholds, {"-p", fs_->path()}));
    EXPECT_EQ(hung.out, c.hung_out ? c.hung_out : timed_out) << hung;
    EXPECT_EQ(hung.exit_status, c.hung_exit) << hung;
    if (c.hung_out) expect_between(hung.exit_seconds, 0, 1);
    else expect_between(hung.exit_seconds, 1.9, 2.6);
    if (c.hung_out) return;  // the healthy run would not start either
    const outcome free = run_as(caller{{}, c.as}, with(thresholds, healthy));
    const outcome ok = run_as(limited, with(thresholds, healthy));
    EXPECT_EQ(ok.out, free.out) << ok;
    EXPECT_EQ(ok.exit_status, 0) << ok;
    expect_between(ok.exit_seconds, 0, 1.5);
  }
}

INSTANTIATE_TEST_SUITE_P(Limits, each_limit, ::testing::ValuesIn(limit_cases),
                         [](const ::testing::TestParamInfo<limit_case>& info) {
                           std::string name = info.param.name;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

// Removes the records of blocked queries of root and nobody, in the test's
// own /run and /tmp.
void forget_records() {
  for (const char* place : {"/run/volprobe", "/run/volprobe-root", "/run/volprobe-users",
                            "/tmp/volprobe-0", "/tmp/volprobe-65534"})
    std::filesystem::remove_all(place);
}

// A status line of 16 KB under file-size limits of 0 to 8 KiB, with no
// record yet and with one, as root and as a service account: all of it,
// exit 0 (the output goes through no file; the record that cannot grow is
// none).
TEST_F(limited_caller, FileSizeLimitsLeaveTheStatusLineWhole) {
  const strings long_line = with(thresholds, mount_healthy(100));
  for (const std::optional<account>& as : {std::optional<account>{}, std::optional(nobody)}) {
    const outcome free = run_as(caller{{}, as}, long_line);
    ASSERT_EQ(free.exit_status, 0) << free;
    ASSERT_GT(free.out.size(), 16000u);
    for (const bool record_there : {false, true}) {
      for (const rlim_t bytes : {0, 1024, 4096, 8192}) {
        SCOPED_TRACE(std::string(as ? "nobody" : "root") + (record_there ? ", a record" : "") +
                     ", file size " + std::to_string(bytes));
        if (!record_there) forget_records();
        const outcome r = run_as(caller{{{RLIMIT_FSIZE, bytes}}, as}, long_line);
        EXPECT_EQ(r.out, free.out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.exit_status, 0);
      }
    }
  }
}

// Address spaces from small to ample, from the smallest up: a run either
// ends at once UNKNOWN, as one that cannot be supervised (no shared memory
// for its output, or none for the record it would mark its query in), or
// says what the run without the limit says. Of the runs on the hung
// filesystem, only the first one that can be supervised asks it (and ends
// by its timeout); every later one names it at once. No limit leaves a
// second stuck process.
TEST_F(limited_caller, AddressSpaceLimitsEndByTheTimeoutWithATrueStatus) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves more address space than any limit leaves";
#endif
  const strings healthy = with(thresholds, mount_healthy(3));
  const outcome free = run_as(caller{}, healthy);
  const std::string named = "DISK CRITICAL - " + fs_->path() + " is not responding: no answer for ";
  const std::string cannot = "DISK UNKNOWN: cannot start the run's supervisor - no ";
  const std::set<std::string> cannot_lines = {
      cannot + "shared memory (Cannot allocate memory)\n",
      cannot + "memory for the record (Cannot allocate memory)\n"};
  bool asked = false;
  for (const rlim_t mib : {12, 16, 20, 24, 32, 64, 256}) {
    SCOPED_TRACE(std::to_string(mib) + " MiB");
    const caller limited{{{RLIMIT_AS, mib << 20}}, std::nullopt};
    for (const strings& args : {healthy, with(thresholds, {"-p", fs_->path()})}) {
      const outcome r = run_as(limited, args);
      if (cannot_lines.contains(r.out)) {
        EXPECT_EQ(r.exit_status, 3) << r;
        expect_between(r.exit_seconds, 0, 1);
      } else if (args == healthy) {
        EXPECT_EQ(r.out, free.out) << r;
        EXPECT_EQ(r.exit_status, 0) << r;
      } else if (!asked) {
        EXPECT_EQ(r.out, timed_out) << r;
        expect_between(r.exit_seconds, 1.9, 2.6);
        asked = true;
      } else {
        EXPECT_TRUE(r.out.starts_with(named) && r.out.ends_with(" s\n")) << r;
        EXPECT_EQ(r.exit_status, 2) << r;
        expect_between(r.exit_seconds, 0, 1);
      }
    }
  }
  EXPECT_TRUE(asked) << "no limit left room to ask";
  EXPECT_EQ(fs_->stuck_count(), 1u);
}

// Callers that do not take the output by the deadline: the supervisor ends
// UNKNOWN by it, with the write error, whatever part of the output the
// pipe holds.
TEST_F(limited_caller, OutputNotTakenByTheDeadlineEndsUnknown) {
  const strings verbose = with(with(thresholds, {"-vvv"}), mount_healthy(100));
  const outcome whole = run_as(caller{}, verbose);
  ASSERT_EQ(whole.exit_status, 0) << whole;
  ASSERT_GT(whole.out.size(), 65536u) << "the output must not fit into the pipe";
  struct late_case {
    const char* name;
    caller how;
    strings args;
    double latest;
  };
  const late_case cases[] = {
      {"a reader that starts after the deadline", caller{{}, {}, 4.0}, verbose, 2.6},
      {"a full pipe nobody reads", caller{{}, {}, 0, true}, verbose, 2.6},
      {"a full pipe, the run cut off", caller{{}, {}, 0, true},
       with(thresholds, {"-p", fs_->path()}), 2.8},
  };
  for (const late_case& c : cases) {
    SCOPED_TRACE(c.name);
    const outcome r = run_as(c.how, c.args);
    EXPECT_EQ(r.exit_status, 3) << r;
    EXPECT_EQ(r.err, "volprobe: write error: Timer expired\n");
    expect_between(r.exit_seconds, 1.9, c.latest);
    if (c.how.full_pipe) EXPECT_EQ(r.out.size(), r.prefilled);
    else EXPECT_EQ(r.out, whole.out.substr(0, r.out.size()));
    EXPECT_LT(r.out.size(), whole.out.size() + r.prefilled);
  }
}

}  // namespace
}  // namespace volprobe::test
