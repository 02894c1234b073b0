// SPDX-License-Identifier: GPL-3.0-or-later
// The memory a run shares with its supervisor, and with the runs beside and
// after it.
//
// Before a filesystem query the run writes what it is about to query into
// its thread's slot, with plain stores and no system call. The slots of a
// run with a place in the record (record.h) lie in that place of the record
// file, mapped: its supervisor reads them to name a filesystem that never
// answers, other runs read them to leave alone a filesystem that this run
// is already asking or stuck on. The run's standard output buffer, its
// timeout settings and how it ends lie in anonymous shared memory of their
// own (run_page), which no change to a file can take away. Internal to
// src/supervisor.
#pragma once

#include <stdio.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "supervisor/supervisor.h"

namespace volprobe::supervisor {

// Slots for as many threads that query at once (see query_slots); a query
// on a slot beyond them is made unrecorded.
inline constexpr std::size_t slot_count = query_slots;
inline constexpr std::size_t slot_text_size = 968;

// The filesystem of one query, as its mount-table entry names it.
struct query_key {
  std::string_view device;
  std::string_view mount_dir;
  std::string_view fs_type;
  std::uint64_t device_id = 0;  // from the mount table; 0: not known
};

// One thread's current query. Only its thread writes it, but for `device_id`
// and `device_seq`, which the run's supervisor adds; `seq` says what the rest
// holds: seq % 4 == 0 idle, 1 being written, 2 a query in progress.
struct query_slot {
  std::uint32_t seq;
  std::uint16_t device_len, mount_len, type_len, path_len;  // as stored, maybe cut
  // The measuring job the query belongs to when a worker thread makes it
  // ahead of the run (its place in the run's list plus one); 0 for a query
  // of the run's own thread, which the run always waits for.
  std::uint32_t job;
  std::uint64_t source_hash;  // of the whole device and type
  std::int64_t started_ns;    // CLOCK_BOOTTIME when the query began
  // The filesystem's device number, as the mount table gave it (the run's
  // own, written with the query, or else the supervisor's later); valid
  // only while `device_seq` equals `seq`.
  std::uint64_t device_id;
  std::uint32_t device_seq;
  // Of all the above but `seq` and the device number, and of the text: a
  // slot whose bytes were overwritten holds no query.
  std::uint32_t check;
  char text[slot_text_size];  // device, mount point, type and path, in a row
};
static_assert(sizeof(query_slot) == 1016);

// Identifies the place layout; a place without it holds no run.
inline constexpr std::uint64_t place_magic = 0x34656761'70766f76;  // "vovpage4"

struct place_header {
  std::uint64_t magic;
  // The run's mount namespace; an ns_ino of 0 while its supervisor has not
  // noted it yet (the run does not look it up; ns_ino is stored last).
  std::uint64_t ns_dev, ns_ino;
  // Queries in progress in the slots below: other runs look at the slots
  // only when there are some.
  std::uint32_t in_progress;
  // In place 0 only: how many places the file has been given (a run that
  // takes a new place raises it), so that runs see places taken after them.
  std::uint32_t places;
  // In place 0 only: the queries in progress in all places of the file,
  // raised before a place's own count and lowered after it, so never below
  // their sum; a run alone with its query looks at no other place.
  std::uint32_t busy;
  // How many of the slots below the place's run has used: the next run to
  // take the place idles those.
  std::uint32_t slots_used;
  // When the supervisor left its run exiting but for a query still in
  // progress on a thread (a worker finishing), the run's deadline on the
  // CLOCK_BOOTTIME clock: until then the run counts as live, its queries
  // waited for as any live run's; a run still there after it is stuck. 0:
  // the supervisor did not leave it so.
  std::int64_t ending_until_ns;
  std::uint64_t unused[2];
};
static_assert(sizeof(place_header) == 64);

// One place of the record file.
struct place_page {
  place_header header;
  query_slot slots[slot_count];
};

// What only the run and its supervisor share: anonymous memory. The run
// writes what the supervisor must know here, and wakes it (a futex on
// `wake`) only when the supervisor must look before it would anyway; the
// supervisor's SIGCHLD handler bumps the same word.
struct run_page {
  std::uint32_t wake;
  // Odd while the run writes `settings` and the arming below them.
  std::uint32_t settings_seq;
  timeout_settings settings;  // the timeout settings in force
  std::int32_t armed_interval;  // the interval the run's alarm was armed with
  std::int64_t armed_ns;        // when it was armed; 0: not yet
  // Set once the run's alarm handler has fired with `fired_state`: the
  // supervisor writes the timeout line first.
  std::int32_t fired;
  std::int32_t fired_state;
  // Set when the run exits with `exit_status` (at `exiting_ns`), its output
  // written.
  std::int32_t exiting;
  std::int32_t exit_status;
  std::int64_t exiting_ns;
  // Set once the run has readied its place in the record and holds it: its
  // slots there are the run's from then on.
  std::int32_t place_ready;
  std::int32_t unused_word;
  std::uint64_t stdout_held;  // buffered output bytes when the latest query began
  // The job whose query the run's thread waits for on a worker thread; 0:
  // it waits for none.
  std::uint64_t awaited_job;
  // Set once the run has given up waiting for a query it goes on without
  // (--keep-going): what it leaves in progress when it exits is stuck.
  std::uint64_t gave_up;
  char stdout_buffer[BUFSIZ];
};

// A slot's query as a reader saw it.
struct query_seen {
  std::uint32_t seq = 0;
  std::uint64_t source_hash = 0;
  std::int64_t started_ns = 0;
  std::uint32_t job = 0;        // see query_slot::job
  std::uint64_t device_id = 0;  // 0: not known
  std::string device, mount_dir, fs_type, path;
};

// 64-bit FNV-1a of a key's device and type, each ended by a NUL.
std::uint64_t source_hash(const query_key& key);

// Whether a query seen in a slot names the entry of `key` (compared as a
// slot would have stored it).
bool same_entry(const query_seen& seen, const query_key& key);

// Whether `slot` has a query in progress whose device and type are those of
// `key` (by hash): a quick look before read_query.
bool may_share_source(const query_slot& slot, std::uint64_t hash);

// Records a query in progress, of measuring job `job` (0: the run's own
// thread): no system call, no allocation.
void write_query(query_slot& slot, const query_key& key, std::string_view path,
                 std::int64_t started_ns, std::uint32_t job = 0);
// Marks the slot's query as answered.
void clear_query(query_slot& slot);
// Makes a slot idle whatever it held (a query of a run that is gone).
void idle_slot(query_slot& slot);
// Adds the device number of the filesystem to the query `seen` was read
// from, unless that query has ended meanwhile.
void add_device(query_slot& slot, const query_seen& seen, std::uint64_t device_id);

// The slot's query in progress, or nothing when it is idle or being written
// at this moment.
std::optional<query_seen> read_query(const query_slot& slot);

// Of the queries in progress that the run waits for (its own thread's, and
// job `awaited` on a worker thread), the one first to have had `seconds`,
// and when that is on the CLOCK_MONOTONIC clock, given both clocks' `now`.
// A worker's query ahead of the run is not waited for yet: a serial run
// would not have begun it, and it may never come to it.
struct overdue_query {
  query_seen query;
  std::int64_t cut_ns = 0;
};
std::optional<overdue_query> first_to_time_out(const place_page& page, std::uint64_t awaited,
                                               int seconds, std::int64_t monotonic_now,
                                               std::int64_t boottime_now);

// Whether a query is in progress in any slot of the page.
bool any_query(const place_page& page);

// CLOCK_BOOTTIME in nanoseconds (a vDSO call, no system call).
std::int64_t boottime_ns();

// An atomic view of a word of shared memory.
template <typename T>
std::atomic_ref<T> shared_word(const T& word) {
  return std::atomic_ref<T>(const_cast<T&>(word));
}

}  // namespace volprobe::supervisor
