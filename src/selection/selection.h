// SPDX-License-Identifier: GPL-3.0-or-later
// Path selection: the selected paths with their thresholds and figures,
// plain sets of names, and the resolution of a path to its mount entry.
#pragma once

#include <regex.h>

#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "fsinfo/fsinfo.h"
#include "runtime/runtime.h"

namespace volprobe {

// One selected path.
struct path_parameter {
  std::string name;  // the text that selected the record
  thresholds freespace_units;
  thresholds freespace_percent;
  thresholds usedspace_units;
  thresholds usedspace_percent;
  thresholds usedinodes_percent;
  thresholds freeinodes_percent;
  std::optional<std::string> group;
  mount_entry* best_match = nullptr;  // borrowed; null while unresolved

  uint64_t total_blocks = 0;
  uint64_t available_blocks = 0;
  uint64_t free_blocks = 0;
  uint64_t used_blocks = 0;
  uint64_t free_inodes = 0;
  uint64_t total_inodes = 0;
  double free_pct = -1.0;
  double used_pct = -1.0;
  uint64_t used_units = 0;
  uint64_t free_units = 0;
  uint64_t total_units = 0;
  double used_inodes_pct = 0.0;
  double free_inodes_pct = 0.0;
};

// Hashes owned and borrowed texts alike, so lookups need no copy.
struct text_hash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const {
    return std::hash<std::string_view>{}(text);
  }
};

// The path list: records in creation order, with an index by name.
class path_list {
 public:
  using iterator = std::list<path_parameter>::iterator;
  using const_iterator = std::list<path_parameter>::const_iterator;

  iterator begin() { return records_.begin(); }
  iterator end() { return records_.end(); }
  const_iterator begin() const { return records_.begin(); }
  const_iterator end() const { return records_.end(); }
  bool empty() const { return records_.empty(); }
  size_t size() const { return records_.size(); }
  // The position of the first record whose name equals `name`, or end().
  iterator find(std::string_view name);

 private:
  friend path_parameter& mp_add_parameter(path_list&, std::string);
  friend path_list::iterator mp_del_parameter(path_list&, path_list::iterator);

  // The first record of each name (list order) and how many records bear
  // it. A record's `name` must not change while the record is in the list:
  // the index keys are views of the names.
  struct name_slot {
    iterator first;
    size_t count;
  };
  std::list<path_parameter> records_;
  std::unordered_map<std::string_view, name_slot, text_hash> by_name_;
};

// Appends a new record named `name` with the initial figures (free_pct and
// used_pct -1, everything else zero or none) and returns it.
path_parameter& mp_add_parameter(path_list& list, std::string name);

// Removes the record at `it` and returns its successor.
path_list::iterator mp_del_parameter(path_list& list, path_list::iterator it);

// The first record whose name equals `name`, or null.
path_parameter* mp_find_parameter(path_list& list, std::string_view name);

// The mount list looked up by text, giving positions in the list. Its keys
// view the entries' texts, which must stay as they are while it is used.
class mount_index {
 public:
  static constexpr size_t none = SIZE_MAX;
  explicit mount_index(const mount_list& mounts);
  // The position of the last entry whose device is `name`, or none.
  size_t device(std::string_view name) const { return find(by_device_, name); }
  // The position of the last entry whose mount point is `name`, or none.
  size_t exact_dir(std::string_view name) const { return find(by_dir_, name); }
  // The position of the longest mount point that is a character prefix of
  // `name`, the last of that length; a one-character mount point stands for
  // every non-empty name, and an empty one for every name. Or none.
  size_t longest_prefix(std::string_view name) const;
  // How many entries the indexed list had.
  size_t size() const { return size_; }

 private:
  using text_map = std::unordered_map<std::string_view, size_t>;
  static size_t find(const text_map& map, std::string_view key) {
    const auto it = map.find(key);
    return it == map.end() ? none : it->second;
  }
  text_map by_device_;
  text_map by_dir_;
  std::vector<size_t> dir_lengths_;  // distinct mount point lengths >= 2, longest first
  size_t last_one_char_ = none;
  size_t size_ = 0;
};

// As mp_set_best_match below, with `index` made of `mounts` beforehand; the
// position of each entry it gives a record is appended to `resolved` when
// that is given.
void mp_set_best_match(path_list& list, path_list::iterator from, const mount_list& mounts,
                       const mount_index& index, bool exact,
                       std::vector<size_t>* resolved = nullptr);

// Resolves every unresolved record from `from` to the end against `mounts`:
// the last entry whose device equals the name; else, with `exact`, the last
// entry whose mount point equals it; else the longest mount point that is a
// character prefix of it (any one-character mount point qualifies), the last
// of equal length winning. Resolved records are left as they are.
void mp_set_best_match(path_list& list, path_list::iterator from,
                       const mount_list& mounts, bool exact);

// A set of names (devices, filesystem types, mount points).
class name_list {
 public:
  bool empty() const { return names_.empty(); }
  size_t size() const { return names_.size(); }
  // The names, newest first.
  std::vector<std::string> names() const;

 private:
  friend void mp_add_name(name_list&, std::string_view);
  friend int mp_find_name(const name_list&, std::optional<std::string_view>);
  friend int mp_seen_name(const name_list&, std::string_view);

  std::deque<std::string> names_;  // oldest first; a deque keeps them in place
  std::unordered_set<std::string_view, text_hash> index_;  // views of names_
};

// Adds `name` to the set (duplicates allowed).
void mp_add_name(name_list& list, std::string_view name);

// 1 when the set holds `name`; 0 for an empty set or an absent name.
int mp_find_name(const name_list& list, std::optional<std::string_view> name);

// 1 when the set holds `name`, else 0.
int mp_seen_name(const name_list& list, std::string_view name);

// 1 when `re` matches the entry's device or else its mount point, else 0.
int mp_regex_match_mount_entry(const mount_entry& entry, const regex_t& re);

}  // namespace volprobe
