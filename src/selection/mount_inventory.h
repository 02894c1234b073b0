// SPDX-License-Identifier: GPL-3.0-or-later
// The mount inventory: the table that selection resolves against, kept
// current while options are processed.
#pragma once

#include <optional>

#include "fsinfo/fsinfo.h"
#include "selection/best_match.h"

namespace volprobe {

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
  // The entry of the table as last read, whatever has been left out of the
  // table in force since, whose mount point holds `path` as a path (the
  // last of the longest); null when none does.
  const mount_entry* read_entry_holding(std::string_view path) const;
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

}  // namespace volprobe
