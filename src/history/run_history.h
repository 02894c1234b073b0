// SPDX-License-Identifier: GPL-3.0-or-later
// A run's use of the histories: the one place where a run with --predict
// reads and writes them (store.h does the file work, summary.h keeps what
// most runs need).
//
// The run hands in each filesystem it measured, with its figures, as it
// comes to it; only those: a filesystem that gave no figures (one the
// record knows as blocked among them) never has its history opened, as its
// name depends on an id that only an answer gives. The directory is looked
// for at the first filesystem, once; a filesystem reached twice (a second
// path, a bind mount) is written once.
//
// A filesystem whose summary entry holds this bucket and rates estimated
// in it, over this run's window, costs no system call: its rates are
// taken, and its figures, where they are new extremes of the bucket, are
// written to the summary at finish(), under one lock for the run. Any
// other (the first run of a bucket, where the bucket before closes; a
// group's member, whose buckets are summed) has its history file read and
// written, and its rates estimated afresh.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fsinfo/fsinfo.h"
#include "history/history.h"
#include "history/store.h"
#include "history/summary.h"
#include "predict/predict.h"

namespace volprobe::history {

// What a run has of one filesystem's history.
struct fs_history {
  trend_rates rates;           // of the window; "collecting" without a history
  bool has_window = false;     // the buckets were asked for and read
  std::vector<bucket> window;  // the window's buckets, this run's included
};

// The histories a run has had, by the hash of their keys: a flat table,
// as a run may look up 10,000 of them, each once or twice.
class histories_had {
 public:
  // The place for `id_hash`, null until it is set.
  fs_history*& at(std::uint64_t id_hash);

 private:
  std::vector<std::pair<std::uint64_t, fs_history*>> slots_;  // a power of two
  std::size_t used_ = 0;
};

class run_history {
 public:
  // For a run at wall-clock time `now` that reads windows of
  // `window_seconds` and must be done with the histories by `deadline_ns`
  // (CLOCK_MONOTONIC). With `verbose`, -v lines on standard output say
  // where the histories are kept when they do not outlive the boot, and
  // why one could not be had. `filesystem_of` tells what holds each place
  // of the histories (open_place).
  run_history(std::int64_t now, std::int64_t window_seconds, std::int64_t deadline_ns,
              bool verbose, place_filesystem filesystem_of = {});
  ~run_history();
  run_history(const run_history&) = delete;
  run_history& operator=(const run_history&) = delete;

  // Adds the figures `usage` of the filesystem of `entry` to its history;
  // returns its rates (of inodes too `with_inodes`) and, `with_window`, the
  // window's buckets, which stay until the run ends (the rates alone only
  // until the next call).
  const fs_history& add(const mount_entry& entry, const fs_usage& usage, bool with_window,
                        bool with_inodes);

  // Writes what the run saw to the summary; before the run reports.
  void finish();

 private:
  // The directory, looked for at the first call; -1 when none.
  int directory();
  // The rates the summary holds for `id_hash` in this bucket and window,
  // with the figures of `s` kept for finish() where they are new.
  std::optional<trend_rates> kept_rates(std::uint64_t id_hash, const sample& s, bool with_inodes);

  const std::int64_t now_;
  const std::int64_t window_seconds_;
  const std::int64_t deadline_ns_;
  const bool verbose_;
  const place_filesystem filesystem_of_;
  const fs_history no_history_;  // a history that could not be had
  std::optional<place> place_;
  std::unique_ptr<summary> summary_;
  std::string boot_id_;
  std::string key_;  // the latest filesystem's identity key
  fs_history kept_;  // the latest rates taken from the summary
  std::deque<fs_history> had_;  // those read from their history files
  histories_had by_key_;
  std::vector<summary_entry> updates_;  // for finish()
};

// The sample of `usage` at `time`.
sample sample_of(const fs_usage& usage, std::int64_t time);

}  // namespace volprobe::history
