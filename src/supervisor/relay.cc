// SPDX-License-Identifier: GPL-3.0-or-later
// The supervisor's side: waiting for the run to end, passing on its output
// and how it ended, and ending it at the deadline.
#include <linux/futex.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "runtime/runtime.h"
#include "runtime/standard_fds.h"
#include "runtime/stdout_close.h"
#include "supervisor/mount_devices.h"
#include "supervisor/protocol.h"
#include "supervisor/record_map.h"

namespace volprobe::supervisor {

namespace {

void on_timer(int) {}

// How long a write may block once the give-up time has passed.
constexpr std::int64_t last_try_ns = 5'000'000;

// Makes the interval timer go off at `when_ns`, so that a write the caller
// does not take cannot hold the supervisor past it.
void arm_timer_at(std::int64_t when_ns) {
  std::int64_t left = when_ns - monotonic_ns();
  if (left < 1000) left = 1000;
  struct itimerval timer {};
  timer.it_value.tv_sec = left / 1'000'000'000;
  timer.it_value.tv_usec = (left % 1'000'000'000) / 1000;
  setitimer(ITIMER_REAL, &timer, nullptr);
}

// Lets a signal take its default action on this process.
void default_action(int signo) {
  signal(signo, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signo);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
}

// The supervisor ignores SIGPIPE, lets the timer interrupt its writes and
// the run's end its waits, and leaves standard input to the run. Returns
// whether a write to a pipe without reader would have ended the run (the
// caller's SIGPIPE neither ignored, caught nor blocked), as the calls that
// change the signals tell what they were.
bool prepare_supervisor() {
  struct sigaction ignore {}, callers_pipe {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &callers_pipe);
  struct sigaction timer_action {};
  timer_action.sa_handler = on_timer;  // no SA_RESTART: writes return EINTR
  sigemptyset(&timer_action.sa_mask);
  sigaction(SIGALRM, &timer_action, nullptr);
  sigset_t timer_and_child, callers_mask;
  sigemptyset(&timer_and_child);
  sigaddset(&timer_and_child, SIGALRM);
  sigaddset(&timer_and_child, SIGCHLD);
  sigprocmask(SIG_UNBLOCK, &timer_and_child, &callers_mask);
  close(STDIN_FILENO);
  // As a batch process the supervisor never preempts the run when it wakes
  // (a query timeout's look, the run's word); its share of the processor
  // stays that of any process, so its deadline holds.
  if (sched_getscheduler(0) == SCHED_OTHER) {
    struct sched_param normal {};
    sched_setscheduler(0, SCHED_BATCH, &normal);
  }
  return callers_pipe.sa_handler == SIG_DFL && !sigismember(&callers_mask, SIGPIPE);
}

// Where output goes: one of the run's streams (0 standard output, 1 error)
// or the supervisor's own line (-1).
struct stream {
  int from = -1;
  int to = -1;
  bool discard = false;  // the destination refused; the run's data goes nowhere
};

class relay {
 public:
  relay(pid_t child, const relay_setup& setup, const deadline_state& view)
      : child_(child), view_(view), setup_(setup) {
    // A caller that closed its standard output gets nothing, as from a
    // write that failed.
    if (standard_output_was_closed()) stdout_errno_ = EBADF;
    streams_[0] = stream{0, STDOUT_FILENO};
    streams_[1] = stream{1, STDERR_FILENO};
  }

  [[noreturn]] void run();

 private:
  [[noreturn]] void finish(int status);
  [[noreturn]] void time_out();
  [[noreturn]] void query_time_out(const query_seen& query);
  void write_held_output();
  std::int64_t watch_queries(std::int64_t now, std::int64_t& cut);
  void note_devices(std::int64_t min_age_ns);
  void note_own_namespace();
  void note_left_ending(std::int64_t deadline);
  std::int64_t note_devices_at(std::int64_t every_ns);
  [[noreturn]] void end_by_broken_pipe();
  [[noreturn]] void exit_with(int status);
  void wait_until(std::uint32_t seen, std::int64_t when);
  bool write_out(stream& s, const char* data, size_t length);
  bool not_taken(stream& s, int err);
  void report(const std::string& line);
  void pass_on_output(std::int64_t give_up);
  void give_up_at(std::int64_t when);
  place_page* slots();
  void release_queries_left();

  pid_t child_;
  deadline_state view_;
  relay_setup setup_;
  stream streams_[2];
  std::int64_t give_up_ns_ = 0;  // blocked writes are abandoned from here on
  int stdout_errno_ = 0;         // why a write to the caller's standard output failed
  std::int64_t next_note_ns_ = 0;  // when to note devices next; 0: not yet set
  bool mapped_ = false;            // the record file has been mapped, or tried
  bool broken_pipe_kills_ = true;  // see prepare_supervisor
  bool namespace_noted_ = false;   // in the run's place
  place_page* window_ = nullptr;   // the record file mapped
};

// The run's query slots: in its place of the record once the run has
// readied it, mapped the first time they are looked at (most runs end
// before); null when none can be had.
place_page* relay::slots() {
  if (setup_.slots != nullptr || setup_.record.place < 0 || mapped_) return setup_.slots;
  if (shared_word(setup_.page->place_ready).load(std::memory_order_acquire) == 0) return nullptr;
  mapped_ = true;
  window_ = map_record(setup_.record.supervisor_fd);
  if (window_ != nullptr)
    setup_.slots = &place_in(window_, static_cast<std::size_t>(setup_.record.place));
  return setup_.slots;
}

// The run ended by a signal, perhaps inside a query: what its place still
// counts in progress leaves the count of the whole record now, not when the
// next run takes the place.
void relay::release_queries_left() {
  if (slots() != nullptr && window_ != nullptr) release_place_count(window_, *slots());
}

void relay::give_up_at(std::int64_t when) {
  if (when == give_up_ns_) return;
  give_up_ns_ = when;
  arm_timer_at(when);
}

// Writes all of the data, retrying after interruptions until the give-up
// time, after which a blocked write gets one short last try. False when it
// gave up: standard output not taken in full by then was not delivered,
// which ends the supervisor UNKNOWN, as a failed write does.
bool relay::write_out(stream& s, const char* data, size_t length) {
  while (length > 0 && !s.discard) {
    bool late = monotonic_ns() >= give_up_ns_;
    if (late) arm_timer_at(monotonic_ns() + last_try_ns);
    ssize_t n = write(s.to, data, length);
    if (n > 0) {
      data += n;
      length -= static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      if (late || monotonic_ns() >= give_up_ns_) return not_taken(s, ETIME);
    } else if (n < 0 && errno == EPIPE && s.from >= 0 && broken_pipe_kills_) {
      end_by_broken_pipe();
    } else {
      not_taken(s, n < 0 ? errno : EIO);
    }
  }
  return !s.discard;
}

// The caller's file refused `s` (error `err`): the rest of it goes nowhere.
bool relay::not_taken(stream& s, int err) {
  if (s.to == STDOUT_FILENO && stdout_errno_ == 0) stdout_errno_ = err;
  s.discard = true;
  return false;
}

// The supervisor's own line (timeout or crash) on standard output.
void relay::report(const std::string& line) {
  stream own{-1, STDOUT_FILENO};
  write_out(own, line.data(), line.size());
}

// Writes all the run wrote, standard output first, giving up at `give_up`.
void relay::pass_on_output(std::int64_t give_up) {
  give_up_at(give_up);
  for (stream& s : streams_) {
    const std::string_view written = setup_.output->written(s.from);
    // In pieces, each let go of once passed on.
    constexpr size_t piece = size_t{1} << 18;
    for (size_t at = 0; at < written.size() && !s.discard; at += piece) {
      const std::string_view part = written.substr(at, piece);
      write_out(s, part.data(), part.size());
      setup_.output->passed_on(part);
    }
  }
}

// Sleeps until `when`, or until the word has moved from `seen`: the run's
// end (the SIGCHLD handler) or the run telling something that cannot wait.
void relay::wait_until(std::uint32_t seen, std::int64_t when) {
  if (when <= monotonic_ns()) return;
  struct timespec at {
    static_cast<time_t>(when / 1'000'000'000), static_cast<long>(when % 1'000'000'000)
  };
  syscall(SYS_futex, &setup_.page->wake, FUTEX_WAIT_BITSET, seen, &at, nullptr,
          FUTEX_BITSET_MATCH_ANY);
}

// With a query timeout: cuts the run off when a query has had it; else
// lowers `cut` to when the first query in progress that the run waits for
// will have, and returns when to look again (a query that begins after this
// look has its cut-off after the next; the run tells when it comes to wait
// for a query begun earlier on a worker thread).
std::int64_t relay::watch_queries(std::int64_t now, std::int64_t& cut) {
  if (view_.query_timeout <= 0) return cut;
  const std::int64_t next = now + std::int64_t{view_.query_timeout} * 1'000'000'000;
  // A place the run has not readied yet holds none of its queries.
  if (slots() == nullptr) return setup_.record.place >= 0 ? std::min(cut, next) : cut;
  const std::uint64_t awaited = shared_word(setup_.page->awaited_job).load();
  std::optional<overdue_query> first =
      first_to_time_out(*slots(), awaited, view_.query_timeout, now, boottime_ns());
  if (!first) return std::min(cut, next);
  if (now >= first->cut_ns) query_time_out(first->query);
  cut = std::min(cut, first->cut_ns);
  return cut;
}

// Notes the run's mount namespace in its place, once: the supervisor's own,
// as neither process changes it.
void relay::note_own_namespace() {
  if (namespace_noted_) return;
  namespace_noted_ = true;
  namespace_id ns;
  if (mount_namespace(ns)) note_namespace(*slots(), ns);
}

// Notes the device number of the filesystem of each query of the run in
// progress for at least `min_age_ns` that has none yet, for other runs to
// know it by (record.h): a run in the record only.
void relay::note_devices(std::int64_t min_age_ns) {
  if (setup_.record.place < 0 || slots() == nullptr) return;
  note_own_namespace();
  const std::int64_t now = boottime_ns();
  for (query_slot& slot : slots()->slots) {
    std::optional<query_seen> seen = read_query(slot);
    if (!seen || seen->device_id != 0 || now - seen->started_ns < min_age_ns) continue;
    if (std::uint64_t device = device_of(seen->mount_dir)) add_device(slot, *seen, device);
  }
}

// Notes in the run's place, as the supervisor leaves a run that has exited
// but for a query still in progress on a thread, that the run counts as live
// until its deadline (CLOCK_MONOTONIC `deadline`): the query is a worker
// finishing, stuck only once it has outlived the run. Not so when the run
// gave up waiting for a query: what it leaves is stuck already.
void relay::note_left_ending(std::int64_t deadline) {
  if (setup_.record.place < 0 || slots() == nullptr || !any_query(*slots())) return;
  if (shared_word(setup_.page->gave_up).load(std::memory_order_acquire) != 0) return;
  const std::int64_t until = boottime_ns() + std::max<std::int64_t>(deadline - monotonic_ns(), 0);
  shared_word(slots()->header.ending_until_ns).store(until, std::memory_order_release);
}

// Notes devices when it is time (every `every_ns` while the run lives);
// returns when to look next.
std::int64_t relay::note_devices_at(std::int64_t every_ns) {
  if (setup_.record.place < 0) return INT64_MAX;
  const std::int64_t now = monotonic_ns();
  if (next_note_ns_ == 0) next_note_ns_ = now + every_ns;
  if (now >= next_note_ns_) {
    note_devices(every_ns);
    next_note_ns_ = now + every_ns;
  }
  return next_note_ns_;
}

void relay::run() {
  broken_pipe_kills_ = prepare_supervisor();
  // The run has just been started: the first wait is on the word as it was
  // before the fork (0), which anything that happened since has moved, and
  // whether the run has ended is first asked after it.
  bool may_have_ended = false;
  for (;;) {
    const std::uint32_t seen =
        may_have_ended ? shared_word(setup_.page->wake).load(std::memory_order_acquire) : 0;
    int status = 0;
    pid_t got = may_have_ended ? waitpid(child_, &status, WNOHANG) : 0;
    may_have_ended = true;
    if (got == child_) finish(status);
    if (got < 0 && errno == ECHILD) finish(-1);
    view_ = read_view(*setup_.page, view_.start_ns);
    std::int64_t deadline = deadline_ns(view_);
    // A run that has exited but for a thread stuck in a query.
    const std::int64_t gone = view_.exiting_ns + exit_grace_ns;
    if (view_.exiting && monotonic_ns() >= std::min(gone, deadline)) {
      note_devices(0);  // a thread stays behind in a query
      note_left_ending(deadline);
      finish(W_EXITCODE(view_.exit_status & 0xff, 0));
    }
    if (monotonic_ns() >= deadline) time_out();
    std::int64_t wake = watch_queries(monotonic_ns(), deadline);
    if (view_.exiting) wake = std::min(wake, gone);
    wake = std::min(wake, note_devices_at(note_device_after_ns));
    wait_until(seen, wake);
  }
}

// The run is gone, or has exited but for a stuck thread: pass on what it
// wrote, then how it ended.
void relay::finish(int status) {
  view_ = read_view(*setup_.page, view_.start_ns);
  const std::int64_t now = monotonic_ns();
  const std::int64_t deadline = deadline_ns(view_);
  give_up_at(deadline > now + final_write_ns ? deadline : now + final_write_ns);
  // Once the run's alarm has fired, its timeout line and state stand,
  // however the run then ended; the line comes first.
  int exit_status = STATE_UNKNOWN;
  if (view_.fired) {
    report(timeout_line(view_.state));
    exit_status = view_.state;
  } else if (status != -1 && WIFEXITED(status)) {
    exit_status = WEXITSTATUS(status);
  } else if (status != -1 && WIFSIGNALED(status)) {
    release_queries_left();
    report(crash_line(WTERMSIG(status)));
  } else {
    report("UNKNOWN - volprobe ended without an exit status\n");
  }
  pass_on_output(give_up_ns_);
  exit_with(exit_status);
}

// The deadline has passed and the run is stuck: cut it off and end with the
// timeout state at once, without waiting for the run to go. What the run's
// alarm handler would have written comes first, then the output the run had
// buffered when it began the query it is stuck in.
void relay::time_out() {
  kill(child_, SIGKILL);
  note_devices(0);
  view_ = read_view(*setup_.page, view_.start_ns);
  give_up_at(monotonic_ns() + final_write_ns);
  report(timeout_line(view_.state));
  pass_on_output(give_up_ns_);
  const bool in_query = slots() != nullptr && any_query(*slots());
  if (!view_.fired && in_query) write_held_output();
  exit_with(view_.state);
}

// Ends with `status`, or UNKNOWN when the caller's standard output could not
// be written or closed: the output the status goes with is lost.
void relay::exit_with(int status) {
  if (stdout_errno_ == 0 && close(STDOUT_FILENO) != 0 && errno != EINTR) stdout_errno_ = errno;
  if (stdout_errno_ == 0) _exit(status);
  std::string line = write_error_line(stdout_errno_);
  stream own{-1, STDERR_FILENO};
  write_out(own, line.data(), line.size());
  _exit(STATE_UNKNOWN);
}

// A query has not answered within the query timeout: the run ends as a
// failed query ends it, its buffered output before the line.
void relay::query_time_out(const query_seen& query) {
  kill(child_, SIGKILL);
  note_devices(0);
  view_ = read_view(*setup_.page, view_.start_ns);
  give_up_at(monotonic_ns() + final_write_ns);
  if (view_.fired) report(timeout_line(view_.state));
  pass_on_output(give_up_ns_);
  if (!view_.fired) {
    write_held_output();
    report(not_responding_line(view_.state, query.path, no_answer::within, view_.query_timeout));
  }
  exit_with(view_.state);
}

// The output the run held in its standard output buffer when its latest
// query began.
void relay::write_held_output() {
  std::uint64_t held = shared_word(setup_.page->stdout_held).load(std::memory_order_relaxed);
  stream own{-1, STDOUT_FILENO};
  write_out(own, setup_.page->stdout_buffer, std::min<std::uint64_t>(held, BUFSIZ));
}

// The caller stopped reading: the run would have been ended by SIGPIPE at
// this write, so the run and the supervisor end that way now.
void relay::end_by_broken_pipe() {
  kill(child_, SIGKILL);
  default_action(SIGPIPE);
  raise(SIGPIPE);
  _exit(STATE_UNKNOWN);
}

}  // namespace

void supervise(pid_t child, const relay_setup& setup, deadline_state view) {
  relay r(child, setup, view);
  r.run();
}

}  // namespace volprobe::supervisor
