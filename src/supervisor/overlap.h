// SPDX-License-Identifier: GPL-3.0-or-later
// The queries other runs have in progress on the filesystem a run is about
// to ask.
//
// A filesystem that never answers must hold up one process, not one per
// run: a run asks no filesystem that another run is stuck on, and waits
// while a live run is asking it, then asks itself (or finds that run stuck).
// A run whose supervisor left it exiting but for a worker's query still in
// progress is live until its deadline: the query is finishing, and is
// blocked only once it has outlived the run that asked.
// The filesystem is the same when the device numbers the runs' supervisors
// noted are (whatever path, bind mount or mount namespace it was reached
// by), or, until one is noted, when both name the same mount-table entry in
// the same namespace. Internal to src/supervisor.
#pragma once

#include <cstdint>
#include <optional>

#include "supervisor/run_page.h"

namespace volprobe::supervisor {

// Whether the query `seen` (made in this mount namespace or not) is on the
// filesystem of `key`, whose device number is `device` (0: not known).
bool same_filesystem(const query_seen& seen, bool same_namespace, const query_key& key,
                     std::uint64_t device);

// Returns nothing once no other run has a query in progress on the
// filesystem of `key` that began before this run's (begun at `started_ns`),
// waiting while a live run has; when a stuck run has one, whatever its
// start, the whole seconds since it began. Without the record, nothing at
// once.
std::optional<std::int64_t> wait_for_other_runs(const query_key& key, std::int64_t started_ns);

}  // namespace volprobe::supervisor
