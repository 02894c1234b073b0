// SPDX-License-Identifier: GPL-3.0-or-later
// Running a program under test: arguments, environment, standard input and
// working directory in; standard output, standard error, the way it ended and
// when out. A program that outlives its time limit is killed, so a hang fails
// the test instead of holding it up.
#pragma once

#include <sched.h>
#include <sys/types.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace volprobe::test {

// An account a child runs as: its user and group, no supplementary groups.
struct account {
  uid_t uid;
  gid_t gid;
};

// nobody/nogroup, there on every Debian system.
inline constexpr account nobody{65534, 65534};

struct run_options {
  // "NAME=VALUE" texts added to (or replacing in) the inherited environment.
  std::vector<std::string> env;
  // Text fed to standard input; without it standard input is an empty pipe
  // that is closed at once (end of input).
  std::optional<std::string> input;
  // The writer of `input` keeps standard input open until the child has
  // ended, as a source that never finishes does.
  bool keep_input_open = false;
  // Working directory of the child; empty keeps the current one.
  std::string cwd;
  // Seconds before the child is killed with SIGKILL.
  int kill_after_seconds = 60;
  // Standard error goes into the standard output pipe (2>&1).
  bool merge_stderr = false;
  // Standard error goes to this open file instead of a pipe (run_result::err
  // stays empty); -1: a pipe, or the output's.
  int stderr_fd = -1;
  // Runs the child (started by root) as this account, as a service account
  // without a login session: no XDG_RUNTIME_DIR, HOME=/nonexistent.
  std::optional<account> as_account;
};

struct run_result {
  std::string out;
  std::string err;
  int exit_status = -1;    // the exit status, or -1 when a signal ended it
  int signal = 0;          // the terminating signal, 0 when it exited
  bool timed_out = false;  // killed by the harness after its time limit
  std::string failure;     // why the child could not be started, if it was not
  int wait_status = 0;     // the status as waitpid gave it
  bool eof = false;        // both pipes reached end-of-file before the time limit
  double eof_seconds = 0;  // from the start to the last end-of-file
  double exit_seconds = 0; // from the start until the child was reaped
};

// Runs `program` with `args` (argv[0] is `program` itself) and waits for it,
// as a monitoring host does: reading its output to end-of-file, then waiting
// for its exit, both within the time limit.
run_result run_program(const std::string& program, const std::vector<std::string>& args,
                       const run_options& options = {});

// Runs `program` with `args` with a standard output whose reader is gone from
// the start (a caller that stopped reading), SIGPIPE ignored or in its
// default action; returns the wait status.
int run_with_reader_gone(const std::string& program, const std::vector<std::string>& args,
                         bool ignore_sigpipe);

// Runs `body` in a forked child of this process, with its standard output in
// a pipe, and waits for it as run_program does, killing it after
// `kill_after_seconds`: for a test that must change what a process is (its
// account, its identities, its filters) where the test's own process must
// stay as it is. The child ends with the status `body` returns, unless it
// ends itself; its standard error is the test's.
run_result run_in_child(const std::function<int()>& body, int kill_after_seconds = 60);

// Runs the built volprobe binary with LC_ALL=C added to `options.env`.
run_result run_volprobe_at(const std::string& binary, const std::vector<std::string>& args,
                           run_options options = {});

// While it lives, this process (and what it starts) runs on the first
// `processors` of the processors it may use, as taskset -c would; 0 leaves
// them all.
class processor_limit {
 public:
  explicit processor_limit(unsigned processors);
  ~processor_limit();
  processor_limit(const processor_limit&) = delete;
  processor_limit& operator=(const processor_limit&) = delete;

 private:
  cpu_set_t saved_;
};

// Prints all of a result, for failure messages.
std::ostream& operator<<(std::ostream& os, const run_result& r);

}  // namespace volprobe::test

#ifdef VOLPROBE_BINARY
namespace volprobe::test {
// Runs the volprobe program built with the tests.
inline run_result run_volprobe(const std::vector<std::string>& args, run_options options = {}) {
  return run_volprobe_at(VOLPROBE_BINARY, args, std::move(options));
}
}  // namespace volprobe::test
#endif
