// SPDX-License-Identifier: GPL-3.0-or-later
// The record file mapped, so that a run sees the queries the others have in
// progress with plain loads, and shows its own with plain stores.
//
// A mapped file can be taken away under a process: an administrator who
// truncates it makes every later access fault (SIGBUS), on whichever thread
// makes it. The record is worth less than the run's result, so a fault on
// the mapping turns it into zeroed memory, which holds no run and no query;
// when it is the run's own record, the run lets its place go (what the file
// still shows of its queries counts for no one) and asks no filesystem it
// can no longer mark (record_lost). Only such a fault is mended; any other
// SIGBUS ends the process as it would have. Used by src/supervisor and by
// the histories' summary, which runs share the same way.
#pragma once

#include <cstddef>

#include "supervisor/record.h"
#include "supervisor/run_page.h"

namespace volprobe::supervisor {

// Maps the record file open as `fd`: a window of max_places places from its
// start, of which the file may hold fewer; null when it cannot be mapped.
// One window per process: given the window this process has already, maps
// the file there instead of it.
place_page* map_record(int fd, place_page* instead_of = nullptr);

// In the run: its lock on its place, byte 2 * `place` through `fd`, to let
// go when the window is lost.
void note_run_lock(int fd, int place);

// Whether a fault has taken this process's own window away.
bool record_lost();

// How many other records a run reads (other_records.h).
inline constexpr std::size_t max_read_only_windows = 5;

// Maps the record file open as `fd` for reading only: the window of
// another record, number `index` below max_read_only_windows, mended as the
// run's own when the file shrinks under it. Null when it cannot be mapped.
const place_page* map_record_read_only(int fd, std::size_t index);

// Maps `size` bytes of another file open as `fd` that runs share (the
// histories' summary) for reading, mended as the record when the file
// shrinks under it: the mapping turns into zeroed memory, which holds no
// entry whose checksum is right. A few such mappings at once; null when it
// cannot be mapped.
void* map_mended_file(int fd, std::size_t size);
// Unmaps what map_mended_file mapped.
void unmap_mended_file(void* at, std::size_t size);

// Place `k` of the window: places lie page_stride apart, further than a
// place page is long.
place_page& place_in(place_page* window, std::size_t k);
const place_page& place_in(const place_page* window, std::size_t k);

// How many of the window's places the file has been given, as place 0
// says; at least `at_least` (raised there when it said less), at most
// max_places.
std::size_t places_in(place_page* window, std::size_t at_least = 0);
// How many places a window that the run only reads holds, as place 0 says.
std::size_t places_in(const place_page* window);

// How many places a look at the others goes through: as places_in says,
// but no more than the record file open as `fd` holds, so that a damaged
// count never leads the look past the file's end. The file is asked only
// when the count says more than it was last seen to hold.
std::size_t places_held(const place_page* window, int fd);

// Readies place `k` of the window for a run in mount namespace `ns` (an ino
// of 0: not known yet, see note_namespace), by its supervisor holding the
// place's lock: the slots its last run used go idle, the queries that run
// left in progress leave the record's count, and the place is marked with
// the namespace. `fresh`: the place is all zeroes.
void claim_place(place_page* window, std::size_t k, const namespace_id& ns, bool fresh);

// Marks `place` with its run's mount namespace, once known.
void note_namespace(place_page& place, const namespace_id& ns);

// Whether the run of `place` is in mount namespace `own` (asked only when
// the place's is known); one whose namespace is not noted yet is taken to
// be, as most runs are: a run that waits on its query waits only until its
// supervisor notes it (at its first look, or when it cuts the run off).
bool same_namespace(const place_page& place, const namespace_id& (*own)());

// Takes the queries that `place` of the window still counts in progress
// off the record's count, its run being gone.
void release_place_count(place_page* window, place_page& place);

}  // namespace volprobe::supervisor
