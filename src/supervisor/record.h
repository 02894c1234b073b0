// SPDX-License-Identifier: GPL-3.0-or-later
// The record of queries in progress, on disk.
//
// A run stuck in a filesystem query outlives its supervisor until the
// filesystem answers; a plugin that starts afresh each minute would add one
// such process per run, and runs that overlap would each ask a filesystem
// that one of them is already waiting on. So every supervised run takes a
// place in one file of a per-user runtime directory (the first safe one,
// record_dir.h): place k is the place page
// (run_page.h) at k * page_stride, whose slots name the queries the run has
// in progress, and every run maps the file to look at the others' slots
// before it asks a filesystem. Two locks tell a place's state, and only the
// locks: byte 2k is held by the run process itself (its own open of the
// file), byte 2k + 1 by its supervisor. A run still holding its byte after
// its supervisor is gone is stuck, and the queries in its slots are
// blocked; a place with neither lock belongs to no run, whatever it says,
// and the next run takes it over. A filesystem that answers lets its stuck
// process end, which releases its place. Internal to src/supervisor.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "supervisor/run_page.h"

namespace volprobe::supervisor {

// A mount namespace, by the device and inode of its /proc/self/ns/mnt.
struct namespace_id {
  std::uint64_t dev = 0, ino = 0;
  bool operator==(const namespace_id&) const = default;
};

// This process's mount namespace; false when /proc cannot tell.
bool mount_namespace(namespace_id& ns);

// Where places lie in the record file: a place at every multiple of this,
// a place page rounded up to whole pages; and how many places a file may
// have.
inline constexpr off_t page_stride = 16384;
static_assert(sizeof(place_page) <= page_stride && page_stride % 4096 == 0);
inline constexpr int max_places = 1024;

// The record file's name in its directory. It names the layout of places
// (page_stride, the slots of a place), so that builds of another layout,
// running at once during an upgrade, never share a file.
inline constexpr const char* record_file_name = "queries-16k";

// This run's place in the record file.
struct record_file {
  int place = -1;          // its number; -1 without a place
  int supervisor_fd = -1;  // its own open of the file, holding byte 2 * place + 1
  // The open the run keeps, maps and looks at the other places' locks
  // through, holding byte 2 * place; open without a place too, for the run
  // to honour what the others have in progress.
  int run_fd = -1;
  // The place lies beyond where the file ended: all of it is zeroes.
  bool fresh = false;

  off_t page_offset() const { return off_t{place} * page_stride; }
};

// Opens the record in the directory open as `dir_fd`, and closes the
// directory: gives this run a place, locked for its supervisor, one that
// belongs to no run or a new one (which claim_place, record_map.h,
// readies). Leaves `file` empty when the record cannot be read, or without
// a place when none can be had.
void open_record(int dir_fd, record_file& file);

// Takes the run's lock on its own open of the file; false when refused.
bool lock_for_run(const record_file& file);

// What the locks of place `place` say, seen through `fd`.
enum class place_state { free, live, stuck };
place_state state_of(int fd, int place);

}  // namespace volprobe::supervisor
