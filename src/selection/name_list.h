// SPDX-License-Identifier: GPL-3.0-or-later
// Plain sets of names: the devices, mount points and filesystem types that
// -x, -X and -N name.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "selection/path_list.h"

namespace volprobe {

// A set of names (devices, filesystem types, mount points).
class name_list {
 public:
  bool empty() const { return names_.empty(); }
  size_t size() const { return names_.size(); }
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

}  // namespace volprobe
