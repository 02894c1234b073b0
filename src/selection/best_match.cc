// SPDX-License-Identifier: GPL-3.0-or-later
// Resolving path records to the mount entries that hold them, and matching
// mount entries against regular expressions.
#include <algorithm>
#include <functional>

#include "selection/selection.h"

namespace volprobe {

mount_index::mount_index(const mount_list& mounts) : size_(mounts.size()) {
  by_device_.reserve(mounts.size());
  by_dir_.reserve(mounts.size());
  // Later entries overwrite earlier ones: each key keeps the last in table
  // order, the entry a walk over the table would keep.
  for (const mount_entry* entry : mounts) {
    by_device_[entry->device] = entry;
    by_dir_[entry->mount_dir] = entry;
    const size_t d = entry->mount_dir.size();
    if (d == 1) last_one_char_ = entry;
    if (d >= 2) dir_lengths_.push_back(d);
  }
  std::sort(dir_lengths_.begin(), dir_lengths_.end(), std::greater<>());
  dir_lengths_.erase(std::unique(dir_lengths_.begin(), dir_lengths_.end()), dir_lengths_.end());
}

const mount_entry* mount_index::longest_prefix(std::string_view name) const {
  for (const size_t d : dir_lengths_) {
    if (d > name.size()) continue;
    if (const mount_entry* hit = find(by_dir_, name.substr(0, d))) return hit;
  }
  if (!name.empty() && last_one_char_) return last_one_char_;
  return find(by_dir_, std::string_view{});
}

bool holds_as_path(std::string_view dir, std::string_view name) {
  const size_t d = dir.size();
  if (d == 0 || d > name.size() || !name.starts_with(dir)) return false;
  return d == name.size() || name[d] == '/' || name[d - 1] == '/';
}

const mount_entry* mount_index::mount_point_holding(std::string_view name) const {
  auto holding = [&](size_t d) -> const mount_entry* {
    if (d == 0 || d > name.size()) return nullptr;
    const mount_entry* e = find(by_dir_, name.substr(0, d));
    return e != nullptr && holds_as_path(e->mount_dir, name) ? e : nullptr;
  };
  for (const size_t d : dir_lengths_)
    if (const mount_entry* hit = holding(d)) return hit;
  return holding(1);
}

void resolve_records(path_list& list, path_list::iterator from, const mount_index& index,
                     bool exact) {
  for (auto it = from; it != list.end(); ++it) {
    if (it->best_match) continue;
    const mount_entry* match = index.device(it->name);
    if (!match) match = exact ? index.exact_dir(it->name) : index.longest_prefix(it->name);
    it->best_match = match;
  }
}

void resolve_records(path_list& list, path_list::iterator from, const mount_list& mounts,
                     bool exact) {
  if (mounts.empty()) return;
  for (auto it = from; it != list.end(); ++it) {
    if (it->best_match) continue;
    // Indexed on the first unresolved record only.
    resolve_records(list, it, mount_index(mounts), exact);
    return;
  }
}

bool entry_matches(const mount_entry& entry, const regex_t& re) {
  return regexec(&re, entry.device.data(), 0, nullptr, 0) == 0 ||
         regexec(&re, entry.mount_dir.data(), 0, nullptr, 0) == 0;
}

}  // namespace volprobe
