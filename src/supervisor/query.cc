// SPDX-License-Identifier: GPL-3.0-or-later
// The run's side: what it tells its supervisor, and the marks of its
// queries.
#include <signal.h>
#include <stdlib.h>
#include <stdio_ext.h>
#include <linux/futex.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <atomic>

#include "runtime/runtime.h"
#include "supervisor/overlap.h"
#include "supervisor/protocol.h"
#include "supervisor/record_map.h"
#include "supervisor/run_side.h"
#include "supervisor/supervisor.h"

namespace volprobe::supervisor {

run_side the_run;

namespace {

// The settings in force: the run's one copy of them.
timeout_settings settings_now() { return the_run.settings; }

// Makes the supervisor look at the page now, instead of at the time it
// means to look next; async-signal-safe.
void wake_supervisor() {
  std::uint32_t& word = the_run.page->wake;
  shared_word(word).fetch_add(1, std::memory_order_release);
  syscall(SYS_futex, &word, FUTEX_WAKE, 1, nullptr, nullptr, 0);
}

// Tells the supervisor the settings `now` (and that the alarm is armed from
// `armed_ns`, when not 0); wakes it only when it must look sooner than it
// would have.
void tell(const timeout_settings& now, std::int64_t armed_ns = 0) {
  if (!the_run.supervised) return;
  run_page& page = *the_run.page;
  const deadline_state before = read_view(page, the_run.start_ns);
  write_settings(page, now, armed_ns);
  if (comes_sooner(before, read_view(page, the_run.start_ns))) wake_supervisor();
}

// The slots of the run's place: a query takes the first free one for as
// long as it is in progress, so that a run never needs more than it has
// queries in progress at once (a thread stuck in a query keeps its slot for
// good). Bit i set: slot i is taken.
std::atomic<std::uint32_t> taken_slots{0};
static_assert(slot_count <= 32);

// The slot of the calling thread's query in progress; -1: none.
thread_local int thread_slot = -1;

// A free slot, taken; nothing when all are in use.
std::optional<std::uint32_t> take_free_slot() {
  std::uint32_t now = taken_slots.load(std::memory_order_relaxed);
  for (;;) {
    const std::uint32_t free = ~now & ((std::uint32_t{1} << slot_count) - 1);
    if (free == 0) return std::nullopt;
    const auto index = static_cast<std::uint32_t>(__builtin_ctz(free));
    if (taken_slots.compare_exchange_weak(now, now | (std::uint32_t{1} << index),
                                          std::memory_order_acquire))
      return index;
  }
}

void give_back_slot(std::uint32_t index) {
  taken_slots.fetch_and(~(std::uint32_t{1} << index), std::memory_order_release);
}

// Takes a free slot, waiting for one while all are in use, until a second
// before the run's timeout (the query's outcome then says why nothing was
// asked, in time for the run to report it).
std::optional<std::uint32_t> wait_for_free_slot() {
  long pause_ns = 1'000'000;
  const std::int64_t give_up_ns =
      the_run.start_ns + (std::int64_t{settings_now().interval} - 1) * 1'000'000'000;
  for (;;) {
    if (std::optional<std::uint32_t> index = take_free_slot()) return index;
    if (monotonic_ns() >= give_up_ns) return std::nullopt;
    struct timespec pause {0, pause_ns};
    nanosleep(&pause, nullptr);
    pause_ns = std::min(pause_ns * 2, 50'000'000L);
  }
}

// Whether the run's marks were in a window of the record that it has lost;
// a run without a place there marks its queries in memory of its own, and
// without the window only sees no other run's.
bool marks_lost() { return the_run.own_place >= 0 && record_lost(); }

query_begun not_asked(unasked_query why) {
  query_begun begun;
  begun.unasked = why;
  return begun;
}

// Notes in the run's place that it has used slot `index`: the next run
// there idles the slots its run has used.
void note_slot_used(std::uint32_t index) {
  auto used = shared_word(the_run.own->header.slots_used);
  const std::uint32_t now_used = index + 1;
  std::uint32_t was = used.load();
  while (was < now_used && !used.compare_exchange_weak(was, now_used)) {
  }
}

std::atomic_ref<std::uint32_t> queries_in_progress() {
  return shared_word(the_run.own->header.in_progress);
}

// The count of queries in progress in the whole record, when the run has a
// place there (it counts its own queries there too).
std::optional<std::atomic_ref<std::uint32_t>> queries_in_record() {
  if (the_run.window == nullptr || the_run.own_place < 0) return std::nullopt;
  return shared_word(the_run.window[0].header.busy);
}

// Tells the supervisor the status the run exits with, once its output is
// written; wakes it only when a query is in progress on a thread, which can
// keep the process from ending (else the run's end wakes it).
void tell_run_ending(int status, void*) {
  if (!the_run.supervised) return;
  run_page& page = *the_run.page;
  page.exit_status = status;
  page.exiting_ns = monotonic_ns();
  shared_word(page.exiting).store(1, std::memory_order_release);
  if (the_run.own != nullptr && queries_in_progress().load() != 0) wake_supervisor();
}

}  // namespace

void announce_exit_status() { on_exit(tell_run_ending, nullptr); }

timeout_settings settings_in_force() { return settings_now(); }

void change_settings(const timeout_settings& now) {
  const timeout_settings was = settings_now();
  if (now.interval == was.interval && now.state == was.state &&
      now.query_timeout == was.query_timeout)
    return;
  the_run.settings = now;
  tell(now);
}

void arm(bool from_start) {
  tell(the_run.settings, from_start ? the_run.start_ns : monotonic_ns());
}

std::int64_t run_elapsed_ns() {
  return the_run.start_ns == 0 ? 0 : monotonic_ns() - the_run.start_ns;
}

bool alarm_fired(int state) {
  if (!the_run.supervised) return false;
  the_run.page->fired_state = state;
  shared_word(the_run.page->fired).store(1, std::memory_order_release);
  return true;
}

query_begun begin_query(const query_target& target) {
  if (!the_run.supervised || the_run.own == nullptr) return {};
  if (marks_lost()) return not_asked(unasked_query::record_lost);
  const query_key key{target.device, target.mount_dir, target.fs_type, target.device_id};
  const std::optional<std::uint32_t> index = wait_for_free_slot();
  if (!index) return not_asked(unasked_query::no_free_slot);
  thread_slot = static_cast<int>(*index);
  note_slot_used(*index);
  const std::int64_t started_ns = boottime_ns();
  const bool own = pthread_equal(pthread_self(), the_run.main_thread);
  if (own) note_held_output();
  write_query(the_run.own->slots[*index], key, target.path, started_ns, own ? 0 : target.job);
  // Shown before the others are looked at: of two runs that begin at
  // once, at least one sees the other (the count of the whole record
  // first, so that it never falls below the places' counts).
  if (auto busy = queries_in_record()) busy->fetch_add(1);
  queries_in_progress().fetch_add(1);
  const std::optional<std::int64_t> blocked = wait_for_other_runs(key, started_ns);
  // The record lost meanwhile: the query would be made unmarked.
  if (!blocked && marks_lost()) return not_asked(unasked_query::record_lost);
  query_begun begun;
  begun.blocked_seconds = blocked;
  return begun;
}

void end_query() {
  if (thread_slot < 0) return;
  const auto index = static_cast<std::uint32_t>(thread_slot);
  thread_slot = -1;
  clear_query(the_run.own->slots[index]);
  queries_in_progress().fetch_sub(1);
  if (auto busy = queries_in_record()) busy->fetch_sub(1);
  give_back_slot(index);
}

unsigned free_slots() {
  return slot_count - static_cast<unsigned>(__builtin_popcount(taken_slots.load()));
}

void await_job(std::uint32_t job) {
  if (!the_run.supervised) return;
  shared_word(the_run.page->awaited_job).store(job, std::memory_order_release);
  // The supervisor looks at once: the query may have had its time already.
  if (job != 0 && settings_now().query_timeout > 0) wake_supervisor();
}

void note_gave_up() {
  if (!the_run.supervised) return;
  shared_word(the_run.page->gave_up).store(1, std::memory_order_release);
}

void note_held_output() {
  if (!the_run.supervised) return;
  shared_word(the_run.page->stdout_held).store(__fpending(stdout), std::memory_order_relaxed);
}

void end_not_responding(std::string_view path, std::int64_t seconds) {
  const int state = settings_now().state;
  die(state, "%s", not_responding_line(state, path, no_answer::since, seconds).c_str());
}

void identity_changed() {
  if (!the_run.supervised) return;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != the_run.supervisor_pid) _exit(STATE_UNKNOWN);
}

}  // namespace volprobe::supervisor
