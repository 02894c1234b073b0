// SPDX-License-Identifier: GPL-3.0-or-later
// The mount inventory: read afresh for each -p unless the kernel says that
// the table is unchanged.
#include "selection/mount_inventory.h"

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

const mount_index& mount_inventory::index() {
  if (!index_) index_.emplace(table_);
  return *index_;
}

}  // namespace volprobe
