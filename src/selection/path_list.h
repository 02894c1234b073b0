// SPDX-License-Identifier: GPL-3.0-or-later
// The path list: the records that select filesystems, each with the
// thresholds and group in force when it was selected and, once resolved, the
// mount entry that holds it. Records are kept in creation order and found by
// name.
#pragma once

#include <deque>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "fsinfo/fsinfo.h"
#include "selection/thresholds.h"

namespace volprobe {

// Hashes owned and borrowed texts alike, so lookups need no copy.
struct text_hash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const {
    return std::hash<std::string_view>{}(text);
  }
};

// The name of a group, shared by the records selected under it.
using group_name = std::shared_ptr<const std::string>;

// One selected path: 56 bytes, as a run keeps one for each of ten thousand
// mounts; the thresholds and group it views are kept by its list.
struct path_parameter {
  // `name` is kept, followed by a NUL, for as long as the record lives.
  explicit path_parameter(std::string_view name) : name(name) {}

  // The text that selected the record, followed by a NUL: a view of the
  // list's own copy, or of a mount entry's mount point, which every mount
  // entry keeps for as long as the process lives.
  const std::string_view name;
  const threshold_set* limits = no_thresholds().get();  // never null
  const std::string* group = nullptr;  // null outside a group
  const mount_entry* best_match = nullptr;  // null while unresolved

  // The mount point the record is reported under: its group's name for a
  // group, else its entry's mount point. Only for a resolved record.
  // Followed by a NUL, as every entry text and group name is.
  std::string_view report_dir() const {
    return group ? std::string_view(*group) : best_match->mount_dir;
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
  // The same for a name kept elsewhere for as long as the list lives, and
  // followed by a NUL (a mount entry's mount point): no copy is made, as
  // the records seeded from a mount table of ten thousand are named so.
  path_parameter& add_kept(std::string_view name);
  // Gives `record` the thresholds `limits` (not null) and the group `group`
  // (null for none), which the list keeps for as long as it lives.
  void settle(path_parameter& record, std::shared_ptr<const threshold_set> limits,
              group_name group);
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
  std::deque<std::string> names_;  // the copies of names, where they stay
  // What the records' thresholds and groups view, each kept once.
  std::vector<std::shared_ptr<const threshold_set>> limits_;
  std::vector<group_name> groups_;
  std::unordered_map<std::string_view, name_slot, text_hash> by_name_;
  bool indexed_ = true;  // by_name_ holds every record
};

}  // namespace volprobe
