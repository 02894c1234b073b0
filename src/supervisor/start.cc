// SPDX-License-Identifier: GPL-3.0-or-later
// Putting the run under its supervisor, and the run's side of the control
// pipe.
#include "supervisor/supervisor.h"

#include <fcntl.h>
#include <linux/kcmp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "runtime/runtime.h"
#include "supervisor/protocol.h"

namespace volprobe::supervisor {

namespace {

// The write end of the control pipe in the run; -1 when unsupervised.
int control_write_fd = -1;
// The settings the supervisor last heard of.
timeout_settings sent;

// The buffer of the run's standard output, sized as the caller's own
// descriptor would have had it.
char stdout_buffer[BUFSIZ];

// Closes a descriptor that may be -1.
void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Moves a descriptor above the standard three, so that a caller who closed
// one of them does not get a pipe in its place.
bool raise_fd(int& fd) {
  if (fd > STDERR_FILENO) return true;
  int high = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  close(fd);
  fd = high;
  return high >= 0;
}

// A close-on-exec pipe whose ends lie above the standard descriptors.
bool make_pipe(int fds[2]) {
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  return raise_fd(fds[0]) && raise_fd(fds[1]);
}

// The pipes between the run and its supervisor: the run's standard output,
// its standard error unless it shares the output's pipe, and the control
// pipe.
struct run_pipes {
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  int control[2] = {-1, -1};

  bool open(bool shared_output) {
    return make_pipe(out) && (shared_output || make_pipe(err)) && make_pipe(control);
  }
  void close_all() {
    for (int* fd : {&out[0], &out[1], &err[0], &err[1], &control[0], &control[1]})
      close_fd(*fd);
  }
};

// True when standard output and error are one open file (2>&1), so that one
// pipe keeps their order exactly.
bool same_output_file() {
  pid_t self = getpid();
  return syscall(SYS_kcmp, self, self, KCMP_FILE, STDOUT_FILENO, STDERR_FILENO) == 0;
}

// How the system library would have buffered standard output on the
// caller's descriptor: line-buffered on a terminal, else fully, with the
// descriptor's block size up to BUFSIZ.
struct stdout_buffering {
  int mode = _IOFBF;
  size_t size = BUFSIZ;
};

stdout_buffering callers_stdout_buffering() {
  stdout_buffering b;
  struct stat st;
  if (fstat(STDOUT_FILENO, &st) != 0) return b;
  if (S_ISCHR(st.st_mode) && isatty(STDOUT_FILENO)) b.mode = _IOLBF;
  if (st.st_blksize > 0 && static_cast<size_t>(st.st_blksize) < BUFSIZ)
    b.size = static_cast<size_t>(st.st_blksize);
  return b;
}

void on_child_exit(int) {}

// The caller's handling of the signals the supervisor changes; SIGCHLD is
// caught (an ignored SIGCHLD would reap the run unseen) and blocked until
// the supervisor waits for it.
struct callers_signals {
  struct sigaction child_action {};
  sigset_t mask{};
  bool broken_pipe_kills = true;

  void take() {
    struct sigaction catch_child {};
    catch_child.sa_handler = on_child_exit;
    sigemptyset(&catch_child.sa_mask);
    sigaction(SIGCHLD, &catch_child, &child_action);
    sigset_t child_only;
    sigemptyset(&child_only);
    sigaddset(&child_only, SIGCHLD);
    sigprocmask(SIG_BLOCK, &child_only, &mask);
    struct sigaction pipe_action {};
    sigaction(SIGPIPE, nullptr, &pipe_action);
    broken_pipe_kills = pipe_action.sa_handler == SIG_DFL && !sigismember(&mask, SIGPIPE);
  }
  void restore() {
    sigaction(SIGCHLD, &child_action, nullptr);
    sigprocmask(SIG_SETMASK, &mask, nullptr);
  }
};

// The run's side after the fork: its output goes into the pipes, it keeps
// nothing of the caller's standard output and error, and it dies with the
// supervisor.
void become_run(run_pipes& pipes, pid_t supervisor_pid, const stdout_buffering& buffering,
                const timeout_settings& initial) {
  dup2(pipes.out[1], STDOUT_FILENO);
  dup2(pipes.err[1] >= 0 ? pipes.err[1] : pipes.out[1], STDERR_FILENO);
  control_write_fd = pipes.control[1];
  pipes.control[1] = -1;
  pipes.close_all();
  sent = initial;
  setvbuf(stdout, stdout_buffer, buffering.mode, buffering.size);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != supervisor_pid) _exit(STATE_UNKNOWN);
}

// Writes one message to the supervisor when the run has one;
// async-signal-safe.
void send(message_kind kind, int interval, int state) {
  if (control_write_fd < 0) return;
  message msg;
  msg.kind = kind;
  msg.interval = interval;
  msg.state = state;
  msg.time_ns = monotonic_ns();
  write_whole(control_write_fd, &msg, sizeof msg);
}

}  // namespace

void start(const timeout_settings& initial) {
  if (control_write_fd >= 0) return;
  deadline_state view;
  view.start_ns = monotonic_ns();
  view.interval = initial.interval;
  view.state = initial.state;

  run_pipes pipes;
  if (!pipes.open(same_output_file())) return pipes.close_all();  // unsupervised
  stdout_buffering buffering = callers_stdout_buffering();
  callers_signals callers;
  callers.take();
  pid_t supervisor_pid = getpid();
  pid_t child = fork();
  if (child > 0) {
    for (int* fd : {&pipes.out[1], &pipes.err[1], &pipes.control[1]}) close_fd(*fd);
    supervise(child,
              relay_setup{pipes.out[0], pipes.err[0], pipes.control[0], callers.broken_pipe_kills},
              view);
  }
  callers.restore();
  if (child < 0) return pipes.close_all();  // unsupervised
  become_run(pipes, supervisor_pid, buffering, initial);
}

void change_settings(const timeout_settings& now) {
  if (now.interval == sent.interval && now.state == sent.state) return;
  send(message_kind::settings_changed, now.interval, now.state);
  sent = now;
}

void arm(const timeout_settings& now) {
  send(message_kind::timeout_armed, now.interval, now.state);
  sent = now;
}

void alarm_fired(int state) { send(message_kind::alarm_fired, sent.interval, state); }

}  // namespace volprobe::supervisor
