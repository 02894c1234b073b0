// SPDX-License-Identifier: GPL-3.0-or-later
// The run's side: what it tells its supervisor, and the marks of its
// queries.
#include <signal.h>
#include <stdlib.h>
#include <stdio_ext.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>

#include "runtime/name_escape.h"
#include "runtime/runtime.h"
#include "supervisor/overlap.h"
#include "supervisor/protocol.h"
#include "supervisor/run_side.h"
#include "supervisor/supervisor.h"

namespace volprobe::supervisor {

run_side the_run;

namespace {

// Writes one message to the supervisor when the run has one;
// async-signal-safe.
void send(message_kind kind, const timeout_settings& settings,
          std::int64_t time_ns = monotonic_ns()) {
  if (the_run.control_fd < 0) return;
  message msg;
  msg.kind = kind;
  msg.interval = settings.interval;
  msg.state = settings.state;
  msg.query_timeout = settings.query_timeout;
  msg.time_ns = time_ns;
  write_whole(the_run.control_fd, &msg, sizeof msg);
}

// The calling thread's slot; none once every slot is taken.
query_slot* own_slot() {
  thread_local std::size_t index = the_run.slots_taken.fetch_add(1);
  return index < slot_count ? &the_run.own->slots[index] : nullptr;
}

std::atomic_ref<std::uint32_t> queries_in_progress() {
  return shared_word(the_run.own->header.in_progress);
}

// Tells the supervisor the status the run exits with, once its output is
// written: a worker thread stuck in a query keeps the process and its pipes
// from ending, and the supervisor must not wait for them.
void tell_run_ending(int status, void*) {
  timeout_settings ending = the_run.sent;
  ending.state = status;
  send(message_kind::run_ending, ending);
}

}  // namespace

void announce_exit_status() { on_exit(tell_run_ending, nullptr); }

void change_settings(const timeout_settings& now) {
  const timeout_settings& was = the_run.sent;
  if (now.interval == was.interval && now.state == was.state &&
      now.query_timeout == was.query_timeout)
    return;
  send(message_kind::settings_changed, now);
  the_run.sent = now;
}

void arm(const timeout_settings& now, bool from_start) {
  send(message_kind::timeout_armed, now, from_start ? the_run.start_ns : monotonic_ns());
  the_run.sent = now;
}

std::int64_t run_elapsed_ns() {
  return the_run.start_ns == 0 ? 0 : monotonic_ns() - the_run.start_ns;
}

void alarm_fired(int state) {
  timeout_settings fired = the_run.sent;
  fired.state = state;
  send(message_kind::alarm_fired, fired);
}

std::optional<std::int64_t> begin_query(const query_target& target) {
  if (the_run.control_fd < 0 || the_run.own == nullptr) return std::nullopt;
  const query_key key{target.device, target.mount_dir, target.fs_type};
  const std::int64_t started_ns = boottime_ns();
  if (query_slot* slot = own_slot()) {
    const bool own = pthread_equal(pthread_self(), the_run.main_thread);
    if (own) note_held_output();
    write_query(*slot, key, target.path, started_ns, own ? 0 : target.job);
    // Shown before the others are looked at: of two runs that begin at
    // once, at least one sees the other.
    queries_in_progress().fetch_add(1);
  }
  return wait_for_other_runs(key, started_ns);
}

void end_query() {
  if (the_run.control_fd < 0 || the_run.own == nullptr) return;
  if (query_slot* slot = own_slot()) {
    clear_query(*slot);
    queries_in_progress().fetch_sub(1);
  }
}

void await_job(std::uint32_t job) {
  if (the_run.page == nullptr) return;
  shared_word(the_run.page->awaited_job).store(job, std::memory_order_release);
  // The supervisor looks at once: the query may have had its time already.
  if (job != 0 && the_run.sent.query_timeout > 0) send(message_kind::job_awaited, the_run.sent);
}

void note_held_output() {
  if (the_run.page == nullptr) return;
  shared_word(the_run.page->stdout_held).store(__fpending(stdout), std::memory_order_relaxed);
}

void end_not_responding(std::string_view path, std::int64_t seconds) {
  const int state = the_run.sent.state;
  die(state, "DISK %s - %s is not responding: no answer for %" PRId64 " s\n", state_text(state),
      escaped(path).c_str(), seconds);
}

void end_blocked(std::string_view path, std::int64_t seconds) {
  if (the_run.sent.query_timeout > 0) end_not_responding(path, seconds);
  if (the_run.page != nullptr) {
    note_held_output();
    shared_word(the_run.page->waiting_blocked).store(1, std::memory_order_release);
  }
  // The run's own alarm ends it, or before arming, the supervisor.
  for (;;) pause();
}

void identity_changed() {
  if (the_run.control_fd < 0) return;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != the_run.supervisor_pid) _exit(STATE_UNKNOWN);
}

}  // namespace volprobe::supervisor
