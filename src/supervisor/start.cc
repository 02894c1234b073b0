// SPDX-License-Identifier: GPL-3.0-or-later
// Putting the run under its supervisor: the shared memory for its output,
// the page they share, the run's place in the record, and the fork; or, when
// that cannot be had, the end of the run.
#include <fcntl.h>
#include <linux/kcmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "runtime/i18n.h"
#include "runtime/runtime.h"
#include "runtime/standard_fds.h"
#include "runtime/status_messages.h"
#include "supervisor/output_space.h"
#include "supervisor/protocol.h"
#include "supervisor/record_map.h"
#include "supervisor/record_dir.h"
#include "supervisor/run_side.h"
#include "supervisor/supervisor.h"

namespace volprobe::supervisor {

namespace {

// Closes a descriptor that may be -1.
void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// How the run's standard error is kept.
enum class errors_kept {
  with_output,  // one open file with standard output (2>&1): in its stream
  own_file,     // in a stream of its own
  direct,       // written to the caller's file by the run itself
};

streams_held held_for(errors_kept how) {
  switch (how) {
    case errors_kept::with_output: return streams_held::one_for_both;
    case errors_kept::direct: return streams_held::output_only;
    case errors_kept::own_file: break;
  }
  return streams_held::one_each;
}

// The caller's standard output, as fstat tells it; none when it cannot.
std::optional<struct stat> callers_stdout() {
  struct stat st;
  if (fstat(STDOUT_FILENO, &st) != 0) return std::nullopt;
  return st;
}

// How to keep the run's standard error. When it is one open file with
// standard output (2>&1), one stream keeps their order exactly. The
// run writes it to the caller's file itself when no write there can hold
// the run or the caller up and no one waits for it to be closed (the null
// device, a regular file), unless that file is standard output's too,
// whose order with it the supervisor keeps by passing both on.
errors_kept how_errors_are_kept(pid_t self, const std::optional<struct stat>& out) {
  if (syscall(SYS_kcmp, self, self, KCMP_FILE, STDOUT_FILENO, STDERR_FILENO) == 0)
    return errors_kept::with_output;
  struct stat err;
  if (!out || fstat(STDERR_FILENO, &err) != 0) return errors_kept::own_file;
  if (S_ISCHR(err.st_mode) && err.st_rdev == makedev(1, 3)) return errors_kept::direct;
  const bool output_file = err.st_dev == out->st_dev && err.st_ino == out->st_ino;
  return S_ISREG(err.st_mode) && !output_file ? errors_kept::direct : errors_kept::own_file;
}

// How the system library would have buffered standard output on the
// caller's descriptor: line-buffered on a terminal, else fully, with the
// descriptor's block size up to BUFSIZ.
struct stdout_buffering {
  int mode = _IOFBF;
  size_t size = BUFSIZ;
};

stdout_buffering callers_stdout_buffering(const std::optional<struct stat>& out) {
  stdout_buffering b;
  if (!out) return b;
  const struct stat& st = *out;
  if (S_ISCHR(st.st_mode) && isatty(STDOUT_FILENO)) b.mode = _IOLBF;
  if (st.st_blksize > 0 && static_cast<size_t>(st.st_blksize) < BUFSIZ)
    b.size = static_cast<size_t>(st.st_blksize);
  return b;
}

// In the supervisor: the run has ended, or stopped; the supervisor looks.
void on_child_exit(int) {
  if (the_run.page != nullptr) shared_word(the_run.page->wake).fetch_add(1);
}

// The caller's handling of SIGCHLD, which is caught from before the fork on
// (an ignored SIGCHLD would reap the run unseen, a default one would be lost
// if the run ended before the supervisor caught it). The run starts no
// process of its own, so it keeps the catching as it is; the supervisor
// changes the other signals after the fork (prepare_supervisor).
struct callers_signals {
  struct sigaction child_action {};

  void take() {
    struct sigaction catch_child {};
    catch_child.sa_handler = on_child_exit;
    sigemptyset(&catch_child.sa_mask);
    sigaction(SIGCHLD, &catch_child, &child_action);
  }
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

[[noreturn]] void cannot_start(const char* what, int error);

// A record the caller's descriptor limit keeps the run from opening would
// let it ask unmarked, and so add a stuck process for a filesystem another
// run is stuck on: such a run ends at once, as one that cannot be
// supervised.
void end_without_descriptors(int error) {
  if (error == EMFILE || error == ENFILE) cannot_start(N_("no descriptor for the record"), error);
}

// Notes that the run keeps no record because `path` is unusable (errno
// `error`, or `rule`).
void note_unusable(std::string path, int error, const char* rule = nullptr) {
  the_run.record_unusable = {std::move(path), error, error == 0 ? rule : nullptr};
}

// The path of the record file, for what the run notes of it.
std::string record_path() { return the_run.record_dir.path + "/" + record_file_name; }

// The run's place in the record file, when the record can be kept, and
// otherwise anonymous memory shared with the supervisor for the run's query
// slots; `record` is left without a place when it cannot, and empty when
// the record cannot even be read; the run notes why. The supervisor maps
// the file only when it comes to look at the run's slots.
void take_place(record_file& record) {
  const int dir = open_record_dir(geteuid(), &the_run.record_dir);
  for (const place_refused& refused : the_run.record_dir.refused)
    end_without_descriptors(refused.error);
  if (dir >= 0) {
    errno = 0;
    open_record(dir, record);
    if (record.run_fd < 0) end_without_descriptors(errno);
    if (record.run_fd < 0) note_unusable(record_path(), errno, N_("not a file of the account's"));
    else if (record.place < 0) note_unusable(record_path(), errno, N_("no place left in it"));
    for (int* fd : {&record.run_fd, &record.supervisor_fd})
      if (*fd >= 0 && !raise_above_standard_fds(*fd)) forget_record(record);
  }
  if (record.place < 0) the_run.own = shared_memory<place_page>();
}

// The run's own view of the record, after the fork: the file mapped through
// its own open of it (so that the supervisor's lock does not live on in a
// stuck run), its place there readied and holding its slots, and its lock
// on the place, taken once the place is ready.
void take_record(record_file& record) {
  if (record.run_fd < 0) return;
  the_run.window = map_record(record.run_fd);
  // Without room for the record a run would ask unmarked, and add a stuck
  // process beside another run's: it ends at once, asking nothing.
  if (the_run.window == nullptr && errno == ENOMEM)
    cannot_start(N_("no memory for the record"), ENOMEM);
  if (the_run.window == nullptr) {
    if (record.place >= 0) note_unusable(record_path(), errno);
    forget_record(record);
    return;
  }
  if (record.place >= 0) {
    const auto place = static_cast<std::size_t>(record.place);
    // The supervisor notes the run's namespace in the place when it first
    // looks, sparing the run the lookup in /proc.
    claim_place(the_run.window, place, namespace_id{}, record.fresh);
    if (!lock_for_run(record)) {
      munmap(the_run.window, std::size_t{max_places} * page_stride);
      the_run.window = nullptr;
      forget_record(record);
      return;
    }
    note_run_lock(record.run_fd, record.place);
    the_run.own = &place_in(the_run.window, place);
    shared_word(the_run.page->place_ready).store(1, std::memory_order_release);
    places_in(the_run.window, place + 1);
  }
  the_run.own_place = record.place;
  the_run.record_fd = record.run_fd;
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

// Lets go of the caller's standard output, and its standard error unless
// the run writes that itself: a run stuck in a query must not hold the
// caller's pipes. /dev/null takes their place (in the number just freed, so
// under any descriptor limit), for whatever still writes there by number.
void leave_callers_files(errors_kept errors) {
  close(STDOUT_FILENO);
  const int null = open("/dev/null", O_WRONLY);
  if (null >= 0 && null != STDOUT_FILENO) close(null);
  if (errors == errors_kept::direct) return;
  if (null == STDOUT_FILENO) dup2(STDOUT_FILENO, STDERR_FILENO);
  else close(STDERR_FILENO);
}

// The run's side after the fork: its output goes into the shared memory, it
// keeps nothing of the caller's standard output and error but a file no one
// waits on for errors, holds its own lock on its place in the record, and
// dies with the supervisor.
void become_run(output_space& output, errors_kept errors, record_file& record) {
  leave_callers_files(errors);
  output.take_over_standard_streams();
  standard_output_replaced();  // the supervisor answers for the caller's
  close_fd(record.supervisor_fd);
  take_record(record);
  open_other_records(geteuid(), the_run.record_dir.path, the_run.others);
  the_run.supervised = true;
  the_run.main_thread = pthread_self();
  announce_exit_status();
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != the_run.supervisor_pid) _exit(STATE_UNKNOWN);
}

// The run cannot be supervised (`what` could not be had, for `error`): it
// ends at once, UNKNOWN, before it has asked any filesystem, as no deadline
// could hold against one that never answers.
[[noreturn]] void cannot_start(const char* what, int error) {
  init_locale();
  die_refused(N_("cannot start the run's supervisor"),
              std::string(_(what)) + " (" + error_text(error) + ")");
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
  if (the_run.supervised || the_run.page != nullptr) return;
  // A write past the caller's file-size limit fails (EFBIG) instead of
  // ending the process, in the supervisor and the run alike: the record
  // that cannot grow is no record, output that cannot be written a write
  // error.
  signal(SIGXFSZ, SIG_IGN);
  the_run.settings = initial;
  the_run.start_ns = monotonic_ns();
  const pid_t self = getpid();
  const std::optional<struct stat> out = callers_stdout();
  const errors_kept errors = how_errors_are_kept(self, out);
  the_run.page = shared_memory<run_page>();
  if (the_run.page == nullptr) cannot_start(N_("no shared memory"), errno);
  static output_space output;
  if (!output.make(held_for(errors))) cannot_start(N_("no shared memory"), errno);
  const stdout_buffering buffering = callers_stdout_buffering(out);
  output.buffer_output(the_run.page->stdout_buffer, buffering.mode, buffering.size);
  write_settings(*the_run.page, initial);
  record_file record;
  take_place(record);
  callers_signals callers;
  callers.take();
  the_run.supervisor_pid = self;
  // Called before the run starts any thread and with no handlers to run at
  // a fork, so the bare system call does: the library's fork would take and
  // reset its locks around it, writing pages that one process or the other
  // would then copy.
  pid_t child = _Fork();
  if (child < 0) cannot_start(N_("no new process"), errno);
  if (child > 0) {
    close_fd(record.run_fd);
    supervise(child, relay_setup{&output, the_run.page, the_run.own, record},
              read_view(*the_run.page, the_run.start_ns));
  }
  become_run(output, errors, record);
}

}  // namespace volprobe::supervisor
