// SPDX-License-Identifier: GPL-3.0-or-later
// The path list: creating, removing and finding path records.
#include "selection/selection.h"

namespace volprobe {

path_parameter& mp_add_parameter(path_list& list, std::string name) {
  path_parameter& record = list.records_.emplace_back();
  record.name = std::move(name);
  auto [slot, added] = list.by_name_.try_emplace(
      record.name, path_list::name_slot{std::prev(list.records_.end()), 0});
  ++slot->second.count;
  return record;
}

path_list::iterator mp_del_parameter(path_list& list, path_list::iterator it) {
  const auto slot = list.by_name_.find(it->name);
  const auto next = std::next(it);
  if (--slot->second.count == 0) {
    list.by_name_.erase(slot);
  } else if (slot->second.first == it) {
    // The next record of that name becomes the first; it lies further on,
    // and the key must now view its name.
    auto later = next;
    while (later->name != it->name) ++later;
    auto node = list.by_name_.extract(slot);
    node.key() = later->name;
    node.mapped().first = later;
    list.by_name_.insert(std::move(node));
  }  // when a later record of the name goes, the key views the first's name
  return list.records_.erase(it);
}

path_list::iterator path_list::find(std::string_view name) {
  const auto slot = by_name_.find(name);
  return slot == by_name_.end() ? records_.end() : slot->second.first;
}

path_parameter* mp_find_parameter(path_list& list, std::string_view name) {
  const auto it = list.find(name);
  return it == list.end() ? nullptr : &*it;
}

}  // namespace volprobe
