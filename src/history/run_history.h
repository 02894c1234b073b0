// SPDX-License-Identifier: GPL-3.0-or-later
// A run's use of the histories: the one place where a run with --predict
// reads and writes them (store.h does the file work).
//
// The run hands in each filesystem it measured, with its figures, as it
// comes to it; only those: a filesystem that gave no figures (one the
// record knows as blocked among them) never has its history opened, as its
// name depends on an id that only an answer gives. The directory is looked
// for at the first filesystem, once; a filesystem reached twice (a second
// path, a bind mount) is written once.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fsinfo/fsinfo.h"
#include "history/history.h"
#include "history/store.h"

namespace volprobe::history {

class run_history {
 public:
  // For a run at wall-clock time `now` that reads windows of
  // `window_seconds` and must be done with the histories by `deadline_ns`
  // (CLOCK_MONOTONIC). With `verbose`, -v lines on standard output say
  // where the histories are kept when they do not outlive the boot, and
  // why one could not be had.
  run_history(std::int64_t now, std::int64_t window_seconds, std::int64_t deadline_ns,
              bool verbose);
  ~run_history();
  run_history(const run_history&) = delete;
  run_history& operator=(const run_history&) = delete;

  // Adds the figures `usage` of the filesystem of `entry` to its history;
  // returns the history's buckets of the window, this run's included, or
  // nothing when it could not be had.
  const std::optional<std::vector<bucket>>& add(const mount_entry& entry, const fs_usage& usage);

 private:
  // The directory, looked for at the first call; -1 when none.
  int directory();

  const std::int64_t now_;
  const std::int64_t window_seconds_;
  const std::int64_t deadline_ns_;
  const bool verbose_;
  std::optional<place> place_;
  std::string boot_id_;
  std::map<std::string, std::optional<std::vector<bucket>>> by_key_;
};

// The sample of `usage` at `time`.
sample sample_of(const fs_usage& usage, std::int64_t time);

}  // namespace volprobe::history
