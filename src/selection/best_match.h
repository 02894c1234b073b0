// SPDX-License-Identifier: GPL-3.0-or-later
// Resolving: the mount entry that holds each record of the path list, found
// through an index of the table by device and mount point, and the match of
// mount entries against regular expressions.
#pragma once

#include <regex.h>

#include <string_view>
#include <unordered_map>
#include <vector>

#include "selection/path_list.h"

namespace volprobe {

// Whether the mount point `dir` holds `name` as a path: `name` itself, or a
// leading part of it that a '/' follows or ends ("/" holds every absolute
// name).
bool holds_as_path(std::string_view dir, std::string_view name);

// A mount table looked up by text. Its keys view the entries' texts, which
// never change.
class mount_index {
 public:
  explicit mount_index(const mount_list& mounts);
  // The last entry whose device is `name`, or null.
  const mount_entry* device(std::string_view name) const { return find(by_device_, name); }
  // The last entry whose mount point is `name`, or null.
  const mount_entry* exact_dir(std::string_view name) const { return find(by_dir_, name); }
  // The longest mount point that is a character prefix of `name`, the last
  // of that length; a one-character mount point stands for every non-empty
  // name, and an empty one for every name. Or null.
  const mount_entry* longest_prefix(std::string_view name) const;
  // The longest mount point that holds `name` as a path: `name` itself, or
  // a leading part of it that a '/' follows or ends; "/" holds every
  // absolute name. The last of that length, or null.
  const mount_entry* mount_point_holding(std::string_view name) const;
  // How many entries the indexed table had.
  size_t size() const { return size_; }

 private:
  using text_map = std::unordered_map<std::string_view, const mount_entry*>;
  static const mount_entry* find(const text_map& map, std::string_view key) {
    const auto it = map.find(key);
    return it == map.end() ? nullptr : it->second;
  }
  text_map by_device_;
  text_map by_dir_;
  std::vector<size_t> dir_lengths_;  // distinct mount point lengths >= 2, longest first
  const mount_entry* last_one_char_ = nullptr;
  size_t size_ = 0;
};

// Resolves every unresolved record from `from` to the end against the
// indexed table: the last entry whose device equals the name; else, with
// `exact`, the last entry whose mount point equals it; else the longest
// mount point that is a character prefix of it (any one-character mount
// point qualifies), the last of equal length winning. Resolved records are
// left as they are.
void resolve_records(path_list& list, path_list::iterator from, const mount_index& index,
                     bool exact);

// As above, indexing `mounts` only when there is a record to resolve.
void resolve_records(path_list& list, path_list::iterator from,
                     const mount_list& mounts, bool exact);

// Whether `re` matches the entry's device or else its mount point.
bool entry_matches(const mount_entry& entry, const regex_t& re);

}  // namespace volprobe
