// SPDX-License-Identifier: GPL-3.0-or-later
// The disk check: its settings, the check run and the table rows.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fsinfo/fsinfo.h"
#include "runtime/runtime.h"
#include "selection/selection.h"

namespace volprobe {

inline constexpr const char* progname = "volprobe";
inline constexpr const char* package_name = "mervik-plugins";

// The six thresholds records last built by set_all_thresholds and the twelve
// texts they came from: the paths selected under one set of texts share the
// parsing.
struct threshold_cache {
  bool valid = false;
  std::optional<std::string> texts[12];
  thresholds built[6];
};

// The program's settings, written by option processing and read by the run.
struct check_settings {
  int verbose = 0;
  bool trace = false;
  bool newlines = false;
  bool errors_only = false;
  bool label_by_device = false;
  bool exact_match = false;
  bool local_only = false;
  bool stat_remote_fs = false;
  bool human_output = false;
  bool combined_thresholds = false;
  bool inode_perfdata = false;
  bool skip_fake_fs = false;
  bool freespace_ignore_reserved = false;
  std::optional<std::string> group;
  std::optional<std::string> units;
  uint64_t mult = 1048576;
  bool paths_selected = false;

  // The twelve threshold texts (range texts).
  std::optional<std::string> warn_freespace_units, crit_freespace_units;
  std::optional<std::string> warn_freespace_percent, crit_freespace_percent;
  std::optional<std::string> warn_usedspace_units, crit_usedspace_units;
  std::optional<std::string> warn_usedspace_percent, crit_usedspace_percent;
  std::optional<std::string> warn_usedinodes_percent, crit_usedinodes_percent;
  std::optional<std::string> warn_freeinodes_percent, crit_freeinodes_percent;

  path_list paths;
  // The mount table in force, `mount_list` of the run: read at the start and
  // afresh for each -p.
  mount_list mounts;
  // Where the table is read from, and whether a table known to be unchanged
  // may stand in for a fresh read of it.
  const char* mount_table = mount_table_path;
  bool reuse_unchanged_table = true;
  mount_table_watch mount_watch;
  // The positions in `mounts` of the entries that records point at
  // (repeats allowed), or all of them after -C: those are what a fresh read
  // would not give back.
  std::vector<size_t> referenced_entries;
  bool all_entries_referenced = false;
  // `mounts` indexed for resolving; made when first needed, dropped when the
  // table is replaced and when option processing ends.
  std::unique_ptr<mount_index> mounts_index;
  // Entries of superseded tables that records point at, kept alive.
  mount_list retained_entries;
  // Entries taken out of the current table (seeding skips them); kept alive
  // because records seeded earlier may point at them.
  mount_list released_entries;

  name_list exclude_device_list;
  name_list include_type_list;
  name_list exclude_type_list;
  name_list seen_list;

  mutable threshold_cache built_thresholds;
};

// Runs the whole check; returns the exit status (the run's state).
int check_main(int argc, char** argv);

}  // namespace volprobe
