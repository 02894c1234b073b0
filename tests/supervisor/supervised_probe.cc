// SPDX-License-Identifier: GPL-3.0-or-later
// A small run under the supervisor, driven by its arguments, for the tests
// of the supervisor and its benchmark. The arguments are steps done in order:
//   t VALUE      -t VALUE: the settings in force with VALUE applied
//                (read_timeout_value) become the settings in force
//   stat PATH    stat(PATH), as the -p probe does before arming
//   arm          arm_timeout
//   hold         block SIGALRM, as a run stuck in the kernel cannot take it
//   statvfs PATH statvfs(PATH), as the usage query does
//   out TEXT     TEXT on buffered standard output
//   err TEXT     TEXT on standard error (unbuffered)
//   flush        flush standard output
//   sleep MS     sleep MS milliseconds (an ordinary slow run)
//   crash SIGNO  end by signal SIGNO
//   crash_at_exit SIGNO  end by signal SIGNO in an exit handler
//   queries N    N marked queries that make no system call (for the benchmark)
//   unended PATH a query on PATH marked and never ended, as a worker thread's
//                is when another thread ends the run
//   ask PATH     a query on PATH begun and ended; "asked", "blocked" or "not
//                asked" on standard output, as begin_query found it
//   policies     "run POLICY supervisor POLICY" on standard output, the
//                scheduling policies of this process and of its parent
//                (other, batch or a number), once the parent's has changed
//                or after a second
//   exit N       end with exit status N
// A first argument "unsupervised" leaves out supervisor::start, for the
// benchmark's comparison.
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <variant>

#include "runtime/stdout_close.h"
#include "runtime/usage.h"
#include "supervisor/alarm.h"
#include "supervisor/supervisor.h"
#include "supervisor/timeout_settings.h"

namespace {

int exit_signal = 0;

void crash_at_exit() {
  signal(exit_signal, SIG_DFL);
  raise(exit_signal);
}

std::string policy_name(int policy) {
  if (policy == SCHED_OTHER) return "other";
  if (policy == SCHED_BATCH) return "batch";
  return std::to_string(policy);
}

// The policies of this process and its parent; the parent's as it is once
// it has changed, or after a second.
void print_policies() {
  int parent = sched_getscheduler(getppid());
  for (int tries = 0; parent == SCHED_OTHER && tries < 1000; ++tries) {
    struct timespec ms{0, 1'000'000};
    nanosleep(&ms, nullptr);
    parent = sched_getscheduler(getppid());
  }
  std::printf("run %s supervisor %s\n", policy_name(sched_getscheduler(0)).c_str(),
              policy_name(parent).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  volprobe::check_stdout_at_exit();
  int first = 1;
  if (argc > 1 && std::strcmp(argv[1], "unsupervised") == 0)
    first = 2;
  else
    volprobe::supervisor::start();

  for (int i = first; i < argc; ++i) {
    std::string step = argv[i];
    if (step == "arm") {
      volprobe::supervisor::arm_timeout();
      continue;
    }
    if (step == "hold") {
      sigset_t alarm_only;
      sigemptyset(&alarm_only);
      sigaddset(&alarm_only, SIGALRM);
      sigprocmask(SIG_BLOCK, &alarm_only, nullptr);
      continue;
    }
    if (step == "flush") {
      std::fflush(stdout);
      continue;
    }
    if (step == "policies") {
      print_policies();
      continue;
    }
    if (i + 1 == argc) {
      std::fprintf(stderr, "supervised_probe: %s needs an argument\n", step.c_str());
      return 100;
    }
    const char* arg = argv[++i];
    if (step == "t") {
      namespace supervisor = volprobe::supervisor;
      auto read = supervisor::read_timeout_value(arg, supervisor::settings_in_force());
      if (const auto* refused = std::get_if<std::string>(&read)) volprobe::usage4(refused->c_str());
      supervisor::change_settings(std::get<supervisor::timeout_settings>(read));
    } else if (step == "stat") {
      struct stat st;
      stat(arg, &st);
    } else if (step == "statvfs") {
      struct statvfs sv;
      statvfs(arg, &sv);
    } else if (step == "out") {
      std::fputs(arg, stdout);
    } else if (step == "err") {
      std::fputs(arg, stderr);
    } else if (step == "sleep") {
      long ms = std::atol(arg);
      struct timespec ts{ms / 1000, (ms % 1000) * 1'000'000};
      while (nanosleep(&ts, &ts) != 0) {
      }
    } else if (step == "crash") {
      int signo = std::atoi(arg);
      signal(signo, SIG_DFL);
      raise(signo);
    } else if (step == "crash_at_exit") {
      exit_signal = std::atoi(arg);
      std::atexit(crash_at_exit);
    } else if (step == "queries") {
      const volprobe::supervisor::query_target target{"probe", "/probe", "probe", "/probe"};
      for (long n = std::atol(arg); n > 0; --n) {
        volprobe::supervisor::begin_query(target);
        volprobe::supervisor::end_query();
      }
    } else if (step == "ask") {
      const volprobe::supervisor::query_begun begun =
          volprobe::supervisor::begin_query({"probe", arg, "probe", arg});
      std::puts(begun.may_ask() ? "asked" : begun.blocked_seconds ? "blocked" : "not asked");
      volprobe::supervisor::end_query();
    } else if (step == "unended") {
      volprobe::supervisor::begin_query({"probe", arg, "probe", arg});
    } else if (step == "exit") {
      return std::atoi(arg);
    } else {
      std::fprintf(stderr, "supervised_probe: unknown step %s\n", step.c_str());
      return 100;
    }
  }
  return 0;
}
