/*
 * Runs a program as a child process and records its output, its timing and how it ended. run_timed
 * drains the pipes first and then waits for the exit, both measured from one start time against
 * the same limit. run_with_reader_gone gives the child a pipe nobody reads and returns the raw
 * wait status. Both need argv to start with the program's path, as execv does not search PATH.
 */
#include "runtime/timed_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace volprobe::testing {

namespace {

double now_seconds() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

[[noreturn]] void exec_child(const std::vector<std::string>& argv, int out, int err) {
  int null_fd = open("/dev/null", O_RDONLY);
  dup2(null_fd, STDIN_FILENO);
  // The copies dup2 makes stay open across execv, while the O_CLOEXEC originals close.
  dup2(out, STDOUT_FILENO);
  dup2(err, STDERR_FILENO);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execv(args[0], args.data());
  // _exit skips the stdio buffers copied from the parent, which would otherwise be written twice.
  _exit(127);
}

// Reads both pipes until end-of-file or the limit, and closes them.
void read_to_eof(int out_fd, int err_fd, double start, double limit, timed_result& r) {
  struct pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int open_count = err_fd >= 0 ? 2 : 1;
  auto close_all = [&] {
    for (pollfd& p : fds)
      if (p.fd >= 0) close(p.fd);
  };
  while (open_count > 0) {
    // Rounded up by 1 ms, so that 0.4 ms left does not become a zero timeout and a busy loop.
    double left = start + limit - now_seconds();
    if (left <= 0 || (poll(fds, 2, static_cast<int>(left * 1000) + 1) < 0 && errno != EINTR))
      return close_all();
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        // poll skips negative descriptors, and close_all does not close this one again.
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  r.eof = true;
  r.eof_seconds = now_seconds() - start;
}

}  // namespace

timed_result run_timed(const std::vector<std::string>& argv, bool merged,
                       double limit_seconds) {
  timed_result r;
  int out[2], err[2] = {-1, -1};
  if (pipe2(out, O_CLOEXEC) != 0 || (!merged && pipe2(err, O_CLOEXEC) != 0)) return r;
  double start = now_seconds();
  pid_t pid = fork();
  if (pid == 0) exec_child(argv, out[1], merged ? out[1] : err[1]);
  // While the parent holds a write end, the pipe never reaches end-of-file.
  close(out[1]);
  if (!merged) close(err[1]);
  read_to_eof(out[0], err[0], start, limit_seconds, r);
  for (;;) {
    pid_t got = waitpid(pid, &r.status, WNOHANG);
    if (got == pid) {
      r.exited = true;
      r.exit_seconds = now_seconds() - start;
      break;
    }
    // Past the limit the child is killed and reaped, and exited is not set.
    if (got < 0 || now_seconds() - start > limit_seconds) {
      kill(pid, SIGKILL);
      waitpid(pid, &r.status, 0);
      break;
    }
    struct timespec pause{0, 2'000'000};
    nanosleep(&pause, nullptr);
  }
  return r;
}

int run_with_reader_gone(const std::vector<std::string>& argv, bool ignore_sigpipe) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return -1;
  // Closed before the fork, so no reader is left when the child writes.
  close(out[0]);
  pid_t pid = fork();
  if (pid == 0) {
    // An ignored signal stays ignored across execv.
    signal(SIGPIPE, ignore_sigpipe ? SIG_IGN : SIG_DFL);
    exec_child(argv, out[1], STDERR_FILENO);
  }
  close(out[1]);
  int status = -1;
  waitpid(pid, &status, 0);
  return status;
}

int exit_code(const timed_result& r) {
  return r.exited && WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1;
}

}  // namespace volprobe::testing
