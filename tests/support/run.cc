// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/run.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

// Starts a child with its standard streams on pipes, collects what it writes and records how and
// when it ended. run_program prepares arguments and environment before the fork, exec_child wires
// up the child, and the parent then goes through read_to_eof and wait_for_exit under one shared
// deadline. run_in_child takes the same two steps for a function instead of a program, while
// run_with_reader_gone only waits for the status. processor_limit stands apart and narrows the
// processors that later children inherit.
extern char** environ;

namespace volprobe::test {
namespace {

// Seconds of a monotonic clock.
double now_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The inherited environment with the "NAME=VALUE" texts of `extra` set.
std::vector<std::string> build_env(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  for (const std::string& add : extra) {
    // The key keeps its '=', so "LC_ALL=C" replaces "LC_ALL=..." but leaves a longer name such as
    // "LC_ALLX=..." in place.
    std::string key = add.substr(0, add.find('=') + 1);
    std::erase_if(env, [&](const std::string& v) { return v.starts_with(key); });
    env.push_back(add);
  }
  return env;
}

// The pointers lead into `texts`, which must outlive the result and stay unchanged; the null at
// the end is what execve needs to find the end of the list.
std::vector<char*> c_vector(std::vector<std::string>& texts) {
  std::vector<char*> v;
  for (std::string& t : texts) v.push_back(t.data());
  v.push_back(nullptr);
  return v;
}

// In the child: says on standard error which step failed and why (errno),
// as the test shows that stream with a failure, and ends with `status`.
[[noreturn]] void child_fails(const char* step, const char* what, int status) {
  // Taken before the writes below, which may change errno.
  const char* reason = std::strerror(errno);
  for (const char* part : {"run_program: ", step, " ", what, ": ", reason, "\n"})
    if (write(2, part, std::strlen(part)) < 0) break;
  _exit(status);
}

// In the child: wires the descriptors, takes the account, then executes the
// program.
[[noreturn]] void exec_child(int in_fd, int out_fd, int err_fd, const std::string& cwd, char** argv,
                             char** envp, bool ignore_sigpipe = false,
                             const std::optional<account>& as = std::nullopt) {
  dup2(in_fd, 0);
  dup2(out_fd, 1);
  dup2(err_fd, 2);
  // Also closes descriptors the test holds without close-on-exec, which the program would
  // otherwise inherit.
  for (int fd = 3; fd < 1024; ++fd) close(fd);
  // Ignored signals and the signal mask survive execve, so without these resets the program would
  // start with the test's own settings.
  signal(SIGPIPE, ignore_sigpipe ? SIG_IGN : SIG_DFL);
  signal(SIGALRM, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // The user comes last: after setuid the process no longer has the privilege to change its
  // groups.
  if (as && (setgroups(0, nullptr) != 0 || setgid(as->gid) != 0 || setuid(as->uid) != 0))
    child_fails("taking the account of", argv[0], 125);
  if (!cwd.empty() && chdir(cwd.c_str()) != 0) child_fails("chdir", cwd.c_str(), 126);
  execve(argv[0], argv, envp);
  // As another account, a directory on the way closed to it (such as
  // /root) gives EACCES here.
  child_fails("execve", argv[0], 127);
}

// Reads both pipes (an fd of -1 is none) until end-of-file or `deadline`,
// and closes them.
void read_to_eof(int out_fd, int err_fd, double start, double deadline, run_result& r) {
  // poll passes over a negative descriptor and sets its revents to 0, which is how an absent or
  // finished pipe drops out of the loop.
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int open_fds = err_fd >= 0 ? 2 : 1;
  while (open_fds > 0) {
    double left = deadline - now_seconds();
    if (left <= 0) break;
    // The added millisecond keeps a short rest from becoming 0: with 0.4 ms left the timeout is 1,
    // not a busy loop.
    int n = poll(fds, 2, static_cast<int>(left * 1000) + 1);
    // A timeout or an interrupted poll goes back to the deadline check above.
    if (n <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      // Any event counts, not just POLLIN, since a pipe whose writers are gone can report POLLHUP
      // alone.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      ssize_t got = read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  for (pollfd& p : fds)
    if (p.fd >= 0) close(p.fd);
  // Stays false when the deadline came first, for instance because a process the child left behind
  // still holds a pipe open.
  r.eof = open_fds == 0;
  if (r.eof) r.eof_seconds = now_seconds() - start;
}

// Reaps `pid`, killing it once `deadline` has passed.
void wait_for_exit(pid_t pid, double start, double deadline, run_result& r) {
  for (;;) {
    // Asks without blocking and sleeps 2 ms between tries, so that the deadline is noticed while
    // the child still runs.
    pid_t got = waitpid(pid, &r.wait_status, WNOHANG);
    if (got == pid) break;
    if (got < 0 && errno != EINTR) return;
    if (now_seconds() >= deadline) {
      kill(pid, SIGKILL);
      r.timed_out = true;
      while (waitpid(pid, &r.wait_status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    timespec pause{0, 2'000'000};
    nanosleep(&pause, nullptr);
  }
  r.exit_seconds = now_seconds() - start;
  // Only one of the two applies: after a signal exit_status keeps its -1, after a normal exit
  // signal keeps its 0.
  if (WIFEXITED(r.wait_status)) r.exit_status = WEXITSTATUS(r.wait_status);
  if (WIFSIGNALED(r.wait_status)) r.signal = WTERMSIG(r.wait_status);
}

}  // namespace

run_result run_program(const std::string& program, const std::vector<std::string>& args,
                       const run_options& options) {
  run_result r;
  std::vector<std::string> argv_texts{program};
  argv_texts.insert(argv_texts.end(), args.begin(), args.end());
  std::vector<std::string> env_texts = build_env(options.env);
  if (options.as_account) {
    // Done after build_env, so a HOME or XDG_RUNTIME_DIR given in options.env gives way too.
    std::erase_if(env_texts, [](const std::string& v) {
      return v.starts_with("XDG_RUNTIME_DIR=") || v.starts_with("HOME=");
    });
    env_texts.push_back("HOME=/nonexistent");
  }
  // Made only now that both vectors are complete, as a later push_back could move the texts the
  // pointers lead to.
  std::vector<char*> argv = c_vector(argv_texts);
  std::vector<char*> envp = c_vector(env_texts);

  int in_pipe[2], out_pipe[2], err_pipe[2] = {-1, -1};
  // Close-on-exec covers the original ends; the copies dup2 makes in the child do not carry the
  // flag. err_pipe stays at -1 when standard error goes elsewhere, which read_to_eof takes as no
  // pipe.
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 ||
      (!options.merge_stderr && options.stderr_fd < 0 && pipe2(err_pipe, O_CLOEXEC) != 0)) {
    r.failure = std::string("pipe: ") + std::strerror(errno);
    return r;
  }
  const double start = now_seconds();
  // Reading and waiting share this limit: if reading uses up all 60 of 60 seconds, a child still
  // running is killed at once.
  const double deadline = start + options.kill_after_seconds;
  pid_t pid = fork();
  if (pid < 0) {
    r.failure = std::string("fork: ") + std::strerror(errno);
    return r;
  }
  if (pid == 0)
    exec_child(in_pipe[0], out_pipe[1],
               options.merge_stderr       ? out_pipe[1]
               : options.stderr_fd >= 0 ? options.stderr_fd
                                          : err_pipe[1],
               options.cwd, argv.data(), envp.data(), false, options.as_account);
  // The parent must drop its copies of the child's ends; while it held a write end itself, the
  // output would never reach end-of-file.
  close(in_pipe[0]);
  close(out_pipe[1]);
  if (err_pipe[1] >= 0) close(err_pipe[1]);
  if (options.input) {
    // Small inputs only: the pipe buffer holds them without blocking.
    const std::string& in = *options.input;
    size_t done = 0;
    // A write may take only part of the text, so the rest is offered again until all is written or
    // a write fails.
    while (done < in.size()) {
      ssize_t n = write(in_pipe[1], in.data() + done, in.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
  }
  if (!options.keep_input_open) close(in_pipe[1]);
  read_to_eof(out_pipe[0], err_pipe[0], start, deadline, r);
  wait_for_exit(pid, start, deadline, r);
  // Closed only after the child is reaped, so it never saw the end of its input.
  if (options.keep_input_open) close(in_pipe[1]);
  return r;
}

run_result run_in_child(const std::function<int()>& body, int kill_after_seconds) {
  run_result r;
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    r.failure = std::string("pipe: ") + std::strerror(errno);
    return r;
  }
  const double start = now_seconds();
  const double deadline = start + kill_after_seconds;
  std::fflush(stdout);  // nothing of the test's output is written twice
  pid_t pid = fork();
  if (pid < 0) {
    r.failure = std::string("fork: ") + std::strerror(errno);
    close(out[0]);
    close(out[1]);
    return r;
  }
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    const int status = body();
    // _exit does not flush stdio, so what `body` printed would be lost without this; it also keeps
    // the child from running the test's exit handlers.
    std::fflush(stdout);
    _exit(status);
  }
  close(out[1]);
  read_to_eof(out[0], -1, start, deadline, r);
  wait_for_exit(pid, start, deadline, r);
  return r;
}

int run_with_reader_gone(const std::string& program, const std::vector<std::string>& args,
                         bool ignore_sigpipe) {
  std::vector<std::string> argv_texts{program};
  argv_texts.insert(argv_texts.end(), args.begin(), args.end());
  std::vector<std::string> env_texts = build_env({});
  std::vector<char*> argv = c_vector(argv_texts);
  std::vector<char*> envp = c_vector(env_texts);
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return -1;
  // Closed before the fork, so that the child has no copy of the read end either and its first
  // write already finds no reader.
  close(out[0]);
  pid_t pid = fork();
  if (pid == 0) {
    int null_fd = open("/dev/null", O_RDONLY);
    exec_child(null_fd, out[1], STDERR_FILENO, "", argv.data(), envp.data(), ignore_sigpipe);
  }
  close(out[1]);
  int status = -1;
  // When the fork failed there is nothing to wait for, and -1 is returned.
  if (pid > 0)
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  return status;
}

run_result run_volprobe_at(const std::string& binary, const std::vector<std::string>& args,
                           run_options options) {
  // Placed first so that an LC_ALL in the caller's options still wins: build_env lets a later text
  // replace an earlier one.
  options.env.insert(options.env.begin(), "LC_ALL=C");
  return run_program(binary, args, options);
}

std::ostream& operator<<(std::ostream& os, const run_result& r) {
  os << "exit status " << r.exit_status;
  if (r.signal != 0) os << ", signal " << r.signal;
  if (r.timed_out) os << ", killed after its time limit";
  if (!r.failure.empty()) os << ", not started: " << r.failure;
  return os << "\n--- stdout ---\n" << r.out << "\n--- stderr ---\n" << r.err;
}

processor_limit::processor_limit(unsigned processors) {
  // Saved before the early return, because the destructor restores the mask in either case.
  sched_getaffinity(0, sizeof saved_, &saved_);
  if (processors == 0) return;
  cpu_set_t few;
  CPU_ZERO(&few);
  // Takes the lowest allowed ones: from processors 2, 3 and 6 a limit of 2 leaves 2 and 3. A limit
  // above the number allowed leaves them all.
  for (int cpu = 0, n = 0; cpu < CPU_SETSIZE && n < static_cast<int>(processors); ++cpu)
    if (CPU_ISSET(cpu, &saved_)) CPU_SET(cpu, &few), ++n;
  sched_setaffinity(0, sizeof few, &few);
}

processor_limit::~processor_limit() { sched_setaffinity(0, sizeof saved_, &saved_); }

}  // namespace volprobe::test
