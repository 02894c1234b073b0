// SPDX-License-Identifier: GPL-3.0-or-later
// Plain sets of names: devices, filesystem types, mount points.
#include "selection/selection.h"

namespace volprobe {

std::vector<std::string> name_list::names() const {
  return {names_.rbegin(), names_.rend()};
}

void mp_add_name(name_list& list, std::string_view name) {
  list.index_.emplace(list.names_.emplace_back(name));
}

int mp_find_name(const name_list& list, std::optional<std::string_view> name) {
  if (!name) return 0;
  return mp_seen_name(list, *name);
}

int mp_seen_name(const name_list& list, std::string_view name) {
  return list.index_.contains(name) ? 1 : 0;
}

}  // namespace volprobe
