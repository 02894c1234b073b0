// SPDX-License-Identifier: GPL-3.0-or-later
// The record of blocked queries, on disk.
//
// A run stuck in a filesystem query outlives its supervisor until the
// filesystem answers; a plugin that starts afresh each minute would add one
// such process per run. So every supervised run takes a place in one file
// of a per-user runtime directory (the first safe one, record_dir.h):
// place k is the run page (run_page.h)
// at k * page_stride, whose slots name the query in progress. Two locks
// tell a place's state, and only the locks: byte 2k is held by the run
// process itself (its own open of the file), byte 2k + 1 by its supervisor.
// A run still holding its byte after its supervisor is gone is stuck, and
// the queries in its slots are blocked; a place with neither lock belongs to
// no run, whatever it says, and the next run takes it over. A run so reads
// one file and asks the kernel about the locks of the places in it, opening
// nothing per run; the file has as many places as runs were ever at once. A
// filesystem that answers lets its stuck process end, which releases its
// place. Internal to src/supervisor.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "supervisor/run_page.h"

namespace volprobe::supervisor {

// A mount namespace, by the device and inode of its /proc/self/ns/mnt.
struct namespace_id {
  std::uint64_t dev = 0, ino = 0;
  bool operator==(const namespace_id&) const = default;
};

// This process's mount namespace; false when /proc cannot tell.
bool mount_namespace(namespace_id& ns);

// Where run pages lie in the record file: a page at every multiple of this,
// which is a multiple of every page size a mapping may need.
inline constexpr off_t page_stride = 1 << 16;

// This run's place in the record file.
struct record_file {
  int place = -1;          // its number; -1 without the record
  int supervisor_fd = -1;  // its own open of the file, holding byte 2 * place + 1
  int run_fd = -1;         // the open the run keeps and maps, for byte 2 * place

  off_t page_offset() const { return off_t{place} * page_stride; }
};

// Reads the record in the directory open as `dir_fd`, and closes the
// directory: returns the queries that stuck runs of mount namespace `ns` are
// blocked in, and gives this run a place, locked for its supervisor and
// cleared: one that belongs to no run, or a new one. `file` stays empty when
// none can be had.
std::vector<query_seen> open_record(int dir_fd, const namespace_id& ns, record_file& file);

// Takes the run's lock on its own open of the file; false when refused.
bool lock_for_run(const record_file& file);

}  // namespace volprobe::supervisor
