// SPDX-License-Identifier: GPL-3.0-or-later
// Path selection: the selected paths with their thresholds and groups,
// plain sets of names, and the resolution of a path to its mount entry.
// The routines named mp_* keep the names this interface has long had;
// mp_add_parameter, mp_del_parameter and mp_seen_name are kept only for the
// tests, the program calls the members they forward to.
#pragma once

#include <regex.h>

#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "fsinfo/fsinfo.h"
#include "runtime/runtime.h"
#include "selection/thresholds.h"

namespace volprobe {

// The name of a group, shared by the records selected under it.
using group_name = std::shared_ptr<const std::string>;

// One selected path.
struct path_parameter {
  explicit path_parameter(std::string name) : name(std::move(name)) {}

  const std::string name;  // the text that selected the record
  std::shared_ptr<const threshold_set> limits = no_thresholds();  // never null
  group_name group;  // null outside a group
  const mount_entry* best_match = nullptr;  // null while unresolved

  // The mount point the record is reported under: its group's name for a
  // group, else its entry's mount point. Only for a resolved record.
  // Followed by a NUL, as every entry text and group name is.
  std::string_view report_dir() const {
    return group ? std::string_view(*group) : best_match->mount_dir;
  }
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
  // Appends a new record named `name`, without thresholds, group or entry.
  path_parameter& add(std::string name);
  // Removes the record at `it` and returns its successor.
  iterator erase(iterator it);
  // Frees the index by name, for a list that is only walked from now on; a
  // later find() makes it again.
  void release_index();

 private:
  void make_index();

  // The first record of each name (list order) and how many records bear
  // it; the keys view the records' names, which cannot change.
  struct name_slot {
    iterator first;
    size_t count;
  };
  std::list<path_parameter> records_;
  std::unordered_map<std::string_view, name_slot, text_hash> by_name_;
  bool indexed_ = true;  // by_name_ holds every record
};

// path_list::add.
inline path_parameter& mp_add_parameter(path_list& list, std::string name) {
  return list.add(std::move(name));
}

// path_list::erase.
inline path_list::iterator mp_del_parameter(path_list& list, path_list::iterator it) {
  return list.erase(it);
}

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
void mp_set_best_match(path_list& list, path_list::iterator from, const mount_index& index,
                       bool exact);

// As above, indexing `mounts` only when there is a record to resolve.
void mp_set_best_match(path_list& list, path_list::iterator from,
                       const mount_list& mounts, bool exact);

// A set of names (devices, filesystem types, mount points).
class name_list {
 public:
  bool empty() const { return names_.empty(); }
  size_t size() const { return names_.size(); }
  // The names, newest first.
  std::vector<std::string> names() const;
  // Adds `name` to the set (duplicates allowed).
  void add(std::string_view name) { index_.emplace(names_.emplace_back(name)); }
  // Whether the set holds `name`.
  bool contains(std::string_view name) const { return index_.contains(name); }

 private:
  std::deque<std::string> names_;  // oldest first; a deque keeps them in place
  std::unordered_set<std::string_view, text_hash> index_;  // views of names_
};

// name_list::add.
inline void mp_add_name(name_list& list, std::string_view name) { list.add(name); }

// 1 when the set holds `name`; 0 for an empty set or an absent name.
inline int mp_find_name(const name_list& list, std::optional<std::string_view> name) {
  return name && list.contains(*name) ? 1 : 0;
}

// 1 when the set holds `name`, else 0.
inline int mp_seen_name(const name_list& list, std::string_view name) {
  return list.contains(name) ? 1 : 0;
}

// 1 when `re` matches the entry's device or else its mount point, else 0.
int mp_regex_match_mount_entry(const mount_entry& entry, const regex_t& re);

}  // namespace volprobe
