// SPDX-License-Identifier: GPL-3.0-or-later
// Putting the run under its supervisor: the pipes, the page they share, the
// run's place in the record, and the fork.
#include <fcntl.h>
#include <sched.h>
#include <linux/kcmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "runtime/i18n.h"
#include "runtime/runtime.h"
#include "runtime/standard_fds.h"
#include "supervisor/protocol.h"
#include "supervisor/record_map.h"
#include "supervisor/record_dir.h"
#include "supervisor/run_side.h"
#include "supervisor/supervisor.h"

namespace volprobe::supervisor {

namespace {

// The buffer of the run's standard output when no page could be had.
char own_stdout_buffer[BUFSIZ];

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

// The supervisor keeps to the processor the run starts on. Most of what it
// does is wake up for what the run writes, and a wakeup on the processor at
// hand costs far less than one that must rouse another (on a virtual
// machine, a good part of a short run). The run itself goes back to the
// caller's processors before it does anything else.
class starting_processor {
 public:
  // Before the fork: binds this process to the processor it runs on.
  void bind() {
    if (sched_getaffinity(0, sizeof callers_, &callers_) != 0) return;
    const int cpu = sched_getcpu();
    if (cpu < 0 || cpu >= CPU_SETSIZE || !CPU_ISSET(cpu, &callers_)) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    bound_ = sched_setaffinity(0, sizeof one, &one) == 0;
  }
  // In the run, or when there is none: the caller's processors again.
  void release() {
    if (bound_) sched_setaffinity(0, sizeof callers_, &callers_);
    bound_ = false;
  }

 private:
  cpu_set_t callers_{};
  bool bound_ = false;
};

// Lets the run's place in the record go: it belongs to no run once closed.
void forget_record(record_file& record) {
  for (int* fd : {&record.supervisor_fd, &record.run_fd}) close_fd(*fd);
  record.place = -1;
}

// Anonymous memory shared with the supervisor; null when none can be had.
template <typename T>
T* shared_memory() {
  void* at = mmap(nullptr, sizeof(T), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  return at == MAP_FAILED ? nullptr : static_cast<T*>(at);
}

// Notes that the run keeps no record because `path` is unusable (errno
// `error`, or `rule`).
void note_unusable(std::string path, int error, const char* rule = nullptr) {
  the_run.record_unusable = {std::move(path), error, error == 0 ? rule : nullptr};
}

// The memory the run shares with its supervisor, and its place in the
// record file, mapped for the supervisor, when the record can be kept;
// `record` is left without a place when it cannot, and empty when the
// record cannot even be read; the run notes why.
void share_memory(record_file& record, place_page*& window) {
  the_run.page = shared_memory<run_page>();
  int dir = -1;
  if (!mount_namespace(the_run.ns))
    note_unusable("/proc/self/ns/mnt", errno);
  else
    dir = open_record_dir(geteuid(), &the_run.record_dir);
  if (dir >= 0) {
    const std::string file = the_run.record_dir.path + "/record";
    errno = 0;
    open_record(dir, the_run.ns, record);
    if (record.run_fd < 0) note_unusable(file, errno, N_("not a file of the account's"));
    else if (record.place < 0) note_unusable(file, errno, N_("no place left in it"));
    for (int* fd : {&record.run_fd, &record.supervisor_fd})
      if (*fd >= 0 && !raise_fd(*fd)) forget_record(record);
    if (record.place >= 0 && (window = map_record(record.supervisor_fd)) == nullptr) {
      note_unusable(file, errno);
      close_fd(record.supervisor_fd);
      record.place = -1;
    }
  }
  the_run.own = record.place >= 0 ? &place_in(window, static_cast<std::size_t>(record.place))
                                   : shared_memory<place_page>();
}

// The run's own view of the record, after the fork: the file mapped through
// its own open of it (so that the supervisor's lock does not live on in a
// stuck run), its place there holding its slots, and its lock on the place.
void take_record(record_file& record, place_page* window) {
  if (record.run_fd < 0) return;
  if (record.place >= 0 && !lock_for_run(record)) {
    if (window) munmap(window, std::size_t{max_places} * page_stride);
    forget_record(record);
    the_run.own = nullptr;
    return;
  }
  the_run.window = map_record(record.run_fd, window);
  if (the_run.window == nullptr) {
    if (record.place >= 0) the_run.own = nullptr;  // the supervisor would not see its slots
    forget_record(record);
    return;
  }
  the_run.own_place = record.place;
  the_run.record_fd = record.run_fd;
  places_in(the_run.window, static_cast<std::size_t>(record.place + 1));
}

// `format` with its one %s replaced by `text`.
std::string printed(const char* format, const std::string& text) {
  const int n = std::snprintf(nullptr, 0, format, text.c_str());
  if (n <= 0) return text;
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(out.data(), out.size(), format, text.c_str());
  out.pop_back();
  return out;
}

// The run's side after the fork: its output goes into the pipes, it keeps
// nothing of the caller's standard output and error, holds its own lock on
// its place in the record, and dies with the supervisor.
void become_run(run_pipes& pipes, record_file& record, place_page* window,
                const stdout_buffering& buffering, const timeout_settings& initial) {
  dup2(pipes.out[1], STDOUT_FILENO);
  dup2(pipes.err[1] >= 0 ? pipes.err[1] : pipes.out[1], STDERR_FILENO);
  standard_output_replaced();  // the supervisor answers for the caller's
  the_run.control_fd = pipes.control[1];
  pipes.control[1] = -1;
  pipes.close_all();
  close_fd(record.supervisor_fd);
  take_record(record, window);
  the_run.sent = initial;
  the_run.main_thread = pthread_self();
  announce_exit_status();
  char* buffer = the_run.page ? the_run.page->stdout_buffer : own_stdout_buffer;
  setvbuf(stdout, buffer, buffering.mode, buffering.size);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != the_run.supervisor_pid) _exit(STATE_UNKNOWN);
}

}  // namespace

std::string no_record_reason() {
  if (!the_run.record_dir.refused.empty())
    return printed(_("no safe runtime directory (%s)"), describe(the_run.record_dir.refused));
  if (!the_run.record_unusable.path.empty())
    return printed(_("cannot use %s"), describe({the_run.record_unusable}));
  return {};
}

void start(const timeout_settings& initial) {
  if (the_run.control_fd >= 0) return;
  deadline_state view;
  view.start_ns = the_run.start_ns = monotonic_ns();
  view.interval = initial.interval;
  view.state = initial.state;
  view.query_timeout = initial.query_timeout;

  run_pipes pipes;
  if (!pipes.open(same_output_file())) return pipes.close_all();  // unsupervised
  record_file record;
  place_page* window = nullptr;
  share_memory(record, window);
  stdout_buffering buffering = callers_stdout_buffering();
  callers_signals callers;
  callers.take();
  the_run.supervisor_pid = getpid();
  starting_processor processor;
  processor.bind();
  pid_t child = fork();
  if (child > 0) {
    for (int* fd : {&pipes.out[1], &pipes.err[1], &pipes.control[1], &record.run_fd})
      close_fd(*fd);
    supervise(child,
              relay_setup{pipes.out[0], pipes.err[0], pipes.control[0], callers.broken_pipe_kills,
                          the_run.page, the_run.own, record},
              view);
  }
  processor.release();
  callers.restore();
  if (child < 0) {  // unsupervised
    pipes.close_all();
    forget_record(record);
    return;
  }
  become_run(pipes, record, window, buffering, initial);
}

}  // namespace volprobe::supervisor
