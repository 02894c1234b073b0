// SPDX-License-Identifier: GPL-3.0-or-later
// Plain sets of names: the devices, mount points and filesystem types that
// -x, -X and -N name.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "selection/path_list.h"

namespace volprobe {

// A set of names (devices, filesystem types, mount points), each kept once.
class name_list {
 public:
  bool empty() const { return names_.empty(); }
  // Adds `name` to the set.
  void add(std::string_view name) { names_.emplace(name); }
  // Whether the set holds `name`.
  bool contains(std::string_view name) const { return names_.contains(name); }

 private:
  std::unordered_set<std::string, text_hash, std::equal_to<>> names_;
};

}  // namespace volprobe
