// SPDX-License-Identifier: GPL-3.0-or-later
// The mount table in force during option processing: read afresh for each
// -p, or, when the kernel says it is unchanged, the same table with fresh
// copies of the entries that records already point at.
#include <algorithm>
#include <utility>

#include "check/check_internal.h"

namespace volprobe {

namespace {

// The positions of the entries of `mounts` that records point at, each once.
std::vector<size_t> referenced_positions(check_settings& s) {
  std::vector<size_t> positions;
  if (s.all_entries_referenced) {
    positions.resize(s.mounts.size());
    for (size_t i = 0; i < positions.size(); ++i) positions[i] = i;
  } else {
    positions = std::move(s.referenced_entries);
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  }
  s.referenced_entries.clear();
  s.all_entries_referenced = false;
  return positions;
}

}  // namespace

void read_mount_table(check_settings& s) {
  s.mounts_index.reset();
  s.referenced_entries.clear();
  s.all_entries_referenced = false;
  s.mounts = s.mount_watch.read(s.mount_table);
}

void reread_mount_table(check_settings& s) {
  std::vector<size_t> referenced = referenced_positions(s);
  if (s.reuse_unchanged_table && s.mount_watch.unchanged(s.mount_table)) {
    // A fresh read would give equal entries, but as new objects: the entries
    // records point at become copies in the table, and the records keep the
    // objects they had (a group later renames its carrier's entry, which
    // every record on that very object sees). The index stays valid: it
    // holds positions, and its keys view the kept objects, which option
    // processing leaves as they are.
    for (size_t i : referenced) {
      auto copy = std::make_unique<mount_entry>(*s.mounts[i]);
      s.retained_entries.push_back(std::exchange(s.mounts[i], std::move(copy)));
    }
    return;
  }
  // The entries of the old table that no record points at can never be
  // looked at again.
  for (size_t i : referenced) s.retained_entries.push_back(std::move(s.mounts[i]));
  read_mount_table(s);
}

void resolve_paths(check_settings& s, path_list::iterator from) {
  if (!s.mounts_index) s.mounts_index = std::make_unique<mount_index>(s.mounts);
  mp_set_best_match(s.paths, from, s.mounts, *s.mounts_index, s.exact_match,
                    &s.referenced_entries);
}

void note_all_entries_referenced(check_settings& s) { s.all_entries_referenced = true; }

void end_of_option_processing(check_settings& s) { s.mounts_index.reset(); }

}  // namespace volprobe
