// SPDX-License-Identifier: GPL-3.0-or-later
// The mount inventory: read afresh for each -p unless the kernel says that
// the table is unchanged.
#include "selection/mount_inventory.h"

#include "selection/best_match.h"

namespace volprobe {

void mount_inventory::read() {
  index_.reset();
  table_ = store_.add(watch_.read(mount_table_file(table_path_)));
}

void mount_inventory::refresh() {
  // An unchanged table would read back as equal entries: the ones in force
  // serve, and so does their index.
  if (reuse_unchanged_ && watch_.unchanged(mount_table_file(table_path_))) return;
  read();
}

const mount_entry* mount_inventory::read_entry_holding(std::string_view path) const {
  const mount_entries* read = store_.latest();
  if (read == nullptr) return nullptr;
  const mount_entry* holding = nullptr;
  for (const mount_entry& e : *read)
    if (holds_as_path(e.mount_dir, path) &&
        (holding == nullptr || e.mount_dir.size() >= holding->mount_dir.size()))
      holding = &e;
  return holding;
}

const mount_index& mount_inventory::index() {
  if (!index_) index_.emplace(table_);
  return *index_;
}

}  // namespace volprobe
