// SPDX-License-Identifier: GPL-3.0-or-later
// The filesystem types that -X and -N name. A family of types is one name
// for an operator (every FUSE type, every gvfs daemon's), so a text with a
// shell pattern's `*`, `?` or `[` is matched as one; any other text is a
// type's exact name, as before patterns were taken.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "selection/name_list.h"

namespace volprobe {

class type_list {
 public:
  bool empty() const { return names_.empty() && patterns_.empty(); }
  // Adds `type`: a pattern when it holds `*`, `?` or `[`, else a name.
  void add(std::string_view type);
  // Whether `type` is one of the names or matches one of the patterns.
  bool matches(std::string_view type) const;

 private:
  name_list names_;
  std::vector<std::string> patterns_;
};

}  // namespace volprobe
