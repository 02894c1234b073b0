// SPDX-License-Identifier: GPL-3.0-or-later
// The memory a run shares with its supervisor, and with the runs after it.
//
// Before a filesystem query the run writes what it is about to query into
// its thread's slot here, with plain stores and no system call; if the query
// never returns, the supervisor reads the slot to name the filesystem, and
// later runs read it from the record file (record.h) to know that this
// filesystem already has a process stuck on it. The page also holds the
// run's standard output buffer, so that what the run had buffered when it
// got stuck is not lost with it. Internal to src/supervisor.
#pragma once

#include <stdio.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace volprobe::supervisor {

// Slots for as many threads that query at once; a thread beyond them queries
// unrecorded.
inline constexpr std::size_t slot_count = 16;
inline constexpr std::size_t slot_text_size = 992;

// The filesystem of one query, as its mount-table entry names it.
struct query_key {
  std::string_view device;
  std::string_view mount_dir;
  std::string_view fs_type;
};

// One thread's current query. Only its thread writes it; `seq` says what the
// rest holds: seq % 4 == 0 idle, 1 being written, 2 a query in progress.
struct query_slot {
  std::uint32_t seq;
  std::uint16_t device_len, mount_len, type_len, path_len;  // as stored, maybe cut
  // The measuring job the query belongs to when a worker thread makes it
  // ahead of the run (its place in the run's list plus one); 0 for a query
  // of the run's own thread, which the run always waits for.
  std::uint32_t job;
  std::uint64_t key_hash;    // of the whole device, mount point and type
  std::int64_t started_ns;   // CLOCK_BOOTTIME when the query began
  char text[slot_text_size];  // device, mount point, type and path, in a row
};
static_assert(sizeof(query_slot) == 1024);

// Identifies the page layout; a file without it is not a record.
inline constexpr std::uint64_t page_magic = 0x31656761'70766f76;  // "vovpage1"

struct page_header {
  std::uint64_t magic;
  std::uint64_t ns_dev, ns_ino;  // the run's mount namespace
  std::uint64_t stdout_held;     // buffered output bytes when the latest query began
  // The job whose query the run's thread waits for on a worker thread; 0:
  // it waits for none.
  std::uint64_t awaited_job;
  // Set while the run's thread waits out its timeout on a filesystem that a
  // stuck run holds: its held output goes on at the deadline, as after a
  // query in progress.
  std::uint64_t waiting_blocked;
  std::uint64_t unused[2];
};
static_assert(sizeof(page_header) == 64);

struct run_page {
  page_header header;
  query_slot slots[slot_count];
  char stdout_buffer[BUFSIZ];
};

// The part of the page that the record file holds and later runs read.
inline constexpr std::size_t record_size = offsetof(run_page, stdout_buffer);

// A slot's query as a reader saw it.
struct query_seen {
  std::uint32_t seq = 0;
  std::uint64_t key_hash = 0;
  std::int64_t started_ns = 0;
  std::uint32_t job = 0;  // see query_slot::job
  std::string device, mount_dir, fs_type, path;

  query_key key() const { return {device, mount_dir, fs_type}; }
};

// 64-bit FNV-1a of the three texts of a key, each ended by a NUL.
std::uint64_t key_hash(const query_key& key);

// Whether a query seen in a slot is on the filesystem of `key` (compared as
// a slot would have stored it).
bool same_filesystem(const query_seen& seen, const query_key& key);

// Records a query in progress, of measuring job `job` (0: the run's own
// thread): no system call, no allocation.
void write_query(query_slot& slot, const query_key& key, std::string_view path,
                 std::int64_t started_ns, std::uint32_t job = 0);
// Marks the slot's query as answered.
void clear_query(query_slot& slot);
// Marks every slot's query as answered, for a page whose run has ended: a
// query a thread still had in progress when the run ended is over too.
void clear_queries(run_page& page);

// The slot's query in progress, or nothing when it is idle or being written
// at this moment.
std::optional<query_seen> read_query(const query_slot& slot);

// Of the queries in progress that the run waits for (its own thread's, and
// the job it waits for on a worker thread), the one first to have had
// `seconds`, and when that is on the CLOCK_MONOTONIC clock, given both
// clocks' `now`. A worker's query ahead of the run is not waited for yet: a
// serial run would not have begun it, and it may never come to it.
struct overdue_query {
  query_seen query;
  std::int64_t cut_ns = 0;
};
std::optional<overdue_query> first_to_time_out(const run_page& page, int seconds,
                                               std::int64_t monotonic_now,
                                               std::int64_t boottime_now);

// Whether a query is in progress in any slot of the page.
bool any_query(const run_page& page);

// CLOCK_BOOTTIME in nanoseconds (a vDSO call, no system call).
std::int64_t boottime_ns();

}  // namespace volprobe::supervisor
