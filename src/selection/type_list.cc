// SPDX-License-Identifier: GPL-3.0-or-later
// Filesystem types named exactly or by a shell pattern.
#include "selection/type_list.h"

#include <fnmatch.h>

namespace volprobe {

namespace {

bool is_pattern(std::string_view type) {
  return type.find_first_of("*?[") != std::string_view::npos;
}

}  // namespace

void type_list::add(std::string_view type) {
  if (is_pattern(type))
    patterns_.emplace_back(type);
  else
    names_.add(type);
}

bool type_list::matches(std::string_view type) const {
  if (names_.contains(type)) return true;
  if (patterns_.empty()) return false;
  const std::string text(type);
  for (const std::string& pattern : patterns_)
    if (fnmatch(pattern.c_str(), text.c_str(), 0) == 0) return true;
  return false;
}

}  // namespace volprobe
