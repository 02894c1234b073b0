// SPDX-License-Identifier: GPL-3.0-or-later
// The summary of the histories, mapped (the format: summary_file.h).
//
// Most runs of a monitoring host fall in a bucket that an earlier run has
// already begun, where all they need of a history is its open bucket and
// the rates estimated when the bucket began. The summary holds those for
// every history of the directory in one file that a run maps once: it is
// read without a lock (a damaged or half-written entry fails its checksum
// and the run takes the history file instead) and written under its lock,
// once a run, only where a run saw something new.
//
// It is the account's own plain file in the history directory, as the
// history files are. It is made whole before it is mapped and never made
// shorter, so that no run's mapping loses its pages; the mapping is only
// read, and the few entries a run changes are written to the file, so
// that a full disk (or a hole in a file copied sparse, or a copy-on-write
// filesystem with no room for the new block) fails the write and costs
// the run its history, not its life.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "history/file_ops.h"
#include "history/summary_file.h"

namespace volprobe::history {

class summary {
 public:
  // The summary of the directory open as `dir`, made or mended where it
  // is missing or damaged (under its lock, waited for until `deadline_ns`,
  // CLOCK_MONOTONIC); usable() is false when it cannot be had.
  summary(int dir, std::int64_t deadline_ns);
  ~summary();
  summary(const summary&) = delete;
  summary& operator=(const summary&) = delete;

  bool usable() const { return map_ != nullptr; }

  // The entry of the history whose key hashes to `id_hash`, as it stands;
  // nothing when it has none or its entry is damaged.
  std::optional<summary_entry> find(std::uint64_t id_hash) const;

  // Takes each of `updates` into the history's entry under the lock,
  // waited for until `deadline_ns`: the open bucket merged with one of the
  // same start, in place of an older one, never over a newer up to `now`'s
  // (one after it is replaced whole); the rates where they are newer. An
  // entry whose bucket lies a span before `now`
  // goes to a history without one. Says why when the lock was not had or
  // an entry could not be written (those before it are).
  std::optional<failed> write(std::span<const summary_entry> updates, std::int64_t now,
                              std::int64_t deadline_ns);

 private:
  // The entry for `id_hash`: its own, else the first free one of its
  // probes; -1 when all are taken.
  long place_of(std::uint64_t id_hash, std::int64_t now) const;
  const unsigned char* entry_at(std::uint32_t i) const;
  void unmap();

  int fd_ = -1;
  unsigned char* map_ = nullptr;
};

}  // namespace volprobe::history
