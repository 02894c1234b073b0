// SPDX-License-Identifier: GPL-3.0-or-later
// The disk check: its options, the mount inventory it selects from, and the
// entry point of the run.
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

// The program's options and the paths they select: filled by option
// processing and the seeding that completes it, read-only afterwards.
struct check_options {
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
  group_name group;  // the -g in force, null for none
  std::optional<std::string> units;
  uint64_t mult = 1048576;
  bool paths_selected = false;

  threshold_texts texts;
  // The thresholds `texts` gave when a record last took them; records
  // selected under the same texts share them.
  std::shared_ptr<const threshold_set> last_limits;

  path_list paths;
  name_list exclude_device_list;
  name_list include_type_list;
  name_list exclude_type_list;
};

// The mount table in force and everything needed to keep it current: read
// at the start and afresh for each -p, unless the kernel says that it has
// not changed, then kept as it is. Entries of every table read stay alive
// and unchanged until the process ends, so records may point at them.
class mount_inventory {
 public:
  // The table read from `table_path`; a table known to be unchanged stands
  // in for a fresh read of it when `reuse_unchanged`.
  explicit mount_inventory(const char* table_path = mount_table_path,
                           bool reuse_unchanged = true)
      : table_path_(table_path), reuse_unchanged_(reuse_unchanged) {}

  // Reads the table afresh.
  void read();
  // The table as a fresh read would give it: kept when unchanged, else read.
  void refresh();
  // The entries in force, in table order.
  const mount_list& table() const { return table_; }
  // The table indexed for resolving, made when first needed.
  const mount_index& index();
  // Frees the index (it is made again when needed).
  void drop_index() { index_.reset(); }
  // Takes the entries `leave_out` holds for out of the table in force.
  template <typename Predicate>
  void leave_out(Predicate leave_out) {
    std::erase_if(table_, [&](const mount_entry* e) { return leave_out(*e); });
    index_.reset();
  }
  const mount_table_watch& watch() const { return watch_; }
  const char* table_path() const { return table_path_; }

 private:
  const char* table_path_;
  bool reuse_unchanged_;
  mount_store store_;
  mount_list table_;
  std::optional<mount_index> index_;
  mount_table_watch watch_;
};

// Runs the whole check; returns the exit status (the run's state).
int check_main(int argc, char** argv);

}  // namespace volprobe
