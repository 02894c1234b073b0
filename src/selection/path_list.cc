// SPDX-License-Identifier: GPL-3.0-or-later
// The path list: creating, removing and finding path records.
#include "selection/selection.h"

namespace volprobe {

path_parameter& path_list::add(std::string name) {
  return add_kept(names_.emplace_back(std::move(name)));
}

path_parameter& path_list::add_kept(std::string_view name) {
  path_parameter& record = records_.emplace_back(name);
  if (indexed_) {
    auto [slot, added] =
        by_name_.try_emplace(record.name, name_slot{std::prev(records_.end()), 0});
    ++slot->second.count;
  }
  return record;
}

void path_list::settle(path_parameter& record, std::shared_ptr<const threshold_set> limits,
                       group_name group) {
  // Records selected one after another mostly share both.
  if (limits_.empty() || limits_.back() != limits) limits_.push_back(limits);
  if (group && (groups_.empty() || groups_.back() != group)) groups_.push_back(group);
  record.limits = limits.get();
  record.group = group.get();
}

path_list::iterator path_list::erase(iterator it) {
  if (!indexed_) return records_.erase(it);
  const auto slot = by_name_.find(it->name);
  const auto next = std::next(it);
  if (--slot->second.count == 0) {
    by_name_.erase(slot);
  } else if (slot->second.first == it) {
    // The next record of that name becomes the first; it lies further on,
    // and the key must now view its name.
    auto later = next;
    while (later->name != it->name) ++later;
    auto node = by_name_.extract(slot);
    node.key() = later->name;
    node.mapped().first = later;
    by_name_.insert(std::move(node));
  }  // when a later record of the name goes, the key views the first's name
  return records_.erase(it);
}

void path_list::release_index() {
  by_name_ = {};
  indexed_ = false;
}

void path_list::make_index() {
  for (auto it = records_.begin(); it != records_.end(); ++it)
    ++by_name_.try_emplace(it->name, name_slot{it, 0}).first->second.count;
  indexed_ = true;
}

path_list::iterator path_list::find(std::string_view name) {
  if (!indexed_) make_index();
  const auto slot = by_name_.find(name);
  return slot == by_name_.end() ? records_.end() : slot->second.first;
}

}  // namespace volprobe
