// SPDX-License-Identifier: GPL-3.0-or-later
// The record of blocked queries, on disk.
//
// A run stuck in a filesystem query outlives its supervisor until the
// filesystem answers; a plugin that starts afresh each minute would add one
// such process per run. So every supervised run has a file in a per-user
// runtime directory (/run/volprobe for root, /run/user/UID/volprobe for
// others) that maps its run page (run_page.h): its slots name the query in
// progress. Two locks on the file tell its state, and only the locks: byte 0
// is held by the run process itself (its own open of the file), byte 1 by
// its supervisor. A run still holding byte 0 after its supervisor is gone is
// stuck, and the queries in its slots are blocked; a file with neither lock
// belongs to no run, whatever it says, and the next run takes it over. So
// runs reuse their files instead of making and removing one each (which
// would show in the inode counts of the filesystem holding the directory);
// there are as many as runs were ever at once, and a few spares at most. A
// filesystem that answers lets its stuck process end, which releases its
// file. Internal to src/supervisor.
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

// The runtime directory for user `euid`, opened without following a symbolic
// link and checked: owned by `euid` and open to no other user, as is the
// per-user directory it lies in. Made when missing. -1 when none can be had.
int open_record_dir(uid_t euid);

// This run's file in the record directory.
struct record_file {
  std::string name;
  int supervisor_fd = -1;  // its own open of the file, holding byte 1
  int run_fd = -1;         // the open the run keeps and maps, for byte 0
};

// Reads the record directory open as `dir_fd`, and closes it: returns the
// queries that stuck runs of mount namespace `ns` are blocked in, and gives
// this run a file, locked for its supervisor and cleared: one that belongs
// to no run, or a new one. `file` stays empty when none can be had.
std::vector<query_seen> open_record(int dir_fd, const namespace_id& ns, record_file& file);

// Takes the run's lock on its own open of the file; false when refused.
bool lock_for_run(int run_fd);

}  // namespace volprobe::supervisor
