// SPDX-License-Identifier: GPL-3.0-or-later
// The supervisor of a run.
//
// The run bounds itself with an alarm, but a filesystem query that blocks in
// uninterruptible sleep (an NFS server that is gone, a FUSE daemon that never
// answers) cannot run a signal handler: the alarm never gets through, and the
// stuck process holds the caller's pipes open, so the monitoring host waits
// on a run long past its timeout. The supervisor is the process the caller
// started: it forks the run, whose standard output and error go into memory
// shared with it, and sleeps until the run ends or its deadline comes. Then it writes
// its own line first when it has one (the timeout, a crash), then what the
// run wrote, and passes on how the run ended, or ends with the timeout
// state itself, closing the caller's pipes whatever the run is doing.
//
// A run stuck that way stays behind until the filesystem answers. So that
// the next run does not add another, the run marks each stat and usage query
// it makes (begin_query, end_query: plain stores into a page shared with
// the supervisor, no system call), and the record of blocked queries
// (record.h) keeps the marks of runs that got stuck, for the runs after them.
// With a query timeout the supervisor also ends the run once one query has
// had that long, naming the filesystem from the run's mark.
//
// The supervisor module owns the run's timeout settings: the command line
// reads the option values into a timeout_settings (timeout_settings.h) and
// the run hands it over here once, and the run's alarm (alarm.h) is armed with the
// settings in force. The run writes them into the page it shares with the
// supervisor, waking it only when it must look sooner than it meant to; the
// supervisor reads none of the program's settings itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace volprobe::supervisor {

// The settings that decide the supervisor's deadline.
struct timeout_settings {
  int interval = 10;      // seconds the run may take (-t)
  int state = 2;          // the state a run cut off by its timeout reports
  // Seconds after which the supervisor ends the run for one query
  // (--query-timeout, unless the run bounds its queries itself); 0: never.
  int query_timeout = 0;
};

// Queries a run marks at once, each in a slot of its own (see begin_query).
inline constexpr std::uint32_t query_slots = 16;

// The filesystem a stat or usage query is about: its mount-table entry, and
// the path the run reports it by.
struct query_target {
  std::string_view device;
  std::string_view mount_dir;
  std::string_view fs_type;
  std::string_view path;
  // The measuring job when a worker thread queries ahead of the run (its
  // place in the run's list plus one); 0 on the run's own thread.
  std::uint32_t job = 0;
  // The filesystem's device number from the mount table (mount_entry's);
  // 0: the table had none.
  std::uint64_t device_id = 0;
};

// Why a query is not made, though no stuck run holds its filesystem: it
// could not be marked, and a query the record does not show could leave a
// second process stuck on a filesystem that never answers.
enum class unasked_query {
  none,
  // Every slot held a query in progress for as long as the run could wait.
  no_free_slot,
  // The run lost its view of the record (the file was cut short under it).
  record_lost,
};

// What begin_query found: the query may be made when neither is set.
struct query_begun {
  // The whole seconds since a stuck run's query on the filesystem began.
  std::optional<std::int64_t> blocked_seconds;
  unasked_query unasked = unasked_query::none;

  bool may_ask() const { return !blocked_seconds && unasked == unasked_query::none; }
};

// Puts the rest of the run under a supervisor, with `initial` the settings
// in force; returns in the process that carries on with the run, supervised.
// When the shared memory or the process cannot be had, ends the run at once
// UNKNOWN, saying why, before it asks any filesystem. Call it first thing,
// before any output and before any thread is started.
void start(const timeout_settings& initial = {});

// Why the run keeps no record of blocked queries, in the current locale;
// empty when it keeps one (or runs unsupervised).
std::string no_record_reason();

// The run's timeout settings in force: the ones start() or change_settings
// was last given; the defaults before. Async-signal-safe.
timeout_settings settings_in_force();

// Makes `now` the settings in force and tells the supervisor; before the run
// arms its alarm they bound the run. Does nothing when they are the ones in
// force.
void change_settings(const timeout_settings& now);

// Tells the supervisor that the run's own alarm is armed now with the
// settings in force (see alarm.h): from here on the run ends through it, and
// the supervisor cuts the run off only when the alarm cannot get through.
// `from_start`: the alarm's interval counts from the start of the run, not
// from now.
void arm(bool from_start = false);

// Nanoseconds since start() was called; 0 when it was not.
std::int64_t run_elapsed_ns();

// Tells the supervisor that the run's alarm has fired with `state`: true
// when the supervisor writes the timeout line, first, ahead of all the run
// has written; false in an unsupervised run, which writes it itself.
// Async-signal-safe.
bool alarm_fired(int state);

// Marks the start of the calling thread's stat or usage query on `target`
// in a free slot of the run's place, waiting for one while all hold
// queries in progress (until a second before the run's timeout), and looks
// whether another run is asking the filesystem (waiting while a live one
// is) or stuck on it. The query may be made when the result says so; else
// it is not made: when a run is stuck there, the result gives the whole
// seconds since that run's query began, for the caller to end with
// end_not_responding when the run takes the outcome (or to leave the filesystem
// for later). Never waits on a stuck run. Thread-safe, and without a
// system call when no other run is asking.
query_begun begin_query(const query_target& target);

// Marks the end of the calling thread's query begun last, and frees its
// slot; nothing when begin_query marked none.
void end_query();

// How many slots hold no query in progress now.
unsigned free_slots();

// Tells the supervisor that the run's thread now waits for measuring job
// `job` on a worker thread (0: for none): with a query timeout, only the
// run's own queries and the job it waits for can time out, each from when
// its query began, so that a run ends where a serial run would have.
void await_job(std::uint32_t job);

// Tells the supervisor that the run has given up waiting for a query on a
// worker thread and goes on without it: a query the run leaves in progress
// when it exits then counts as stuck at once, not as a worker finishing.
void note_gave_up();

// Notes how much output the run holds in its standard output buffer: when a
// query never answers, the supervisor passes that much on. begin_query does
// it on the thread that started the run; a thread about to wait for a query
// made on another thread calls it first.
void note_held_output();

// Ends the run with the timeout state and "DISK <STATE> - <path> is not
// responding: no answer for <seconds> s": a query given up by the query
// timeout, or one not made as a stuck run's began on the filesystem
// `seconds` ago, as if it had timed out.
[[noreturn]] void end_not_responding(std::string_view path, std::int64_t seconds);

// Ties the run to its supervisor again after a change of its effective user
// or group, which clears the parent-death signal; ends the run at once when
// the supervisor is already gone.
void identity_changed();

}  // namespace volprobe::supervisor
