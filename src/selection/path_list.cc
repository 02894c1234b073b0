// The path list: creating, removing and finding path records.
#include "selection/selection.h"

namespace volprobe {

path_parameter& mp_add_parameter(path_list& list, std::string name) {
  path_parameter& record = list.records_.emplace_back();
  record.name = std::move(name);
  const uint64_t serial = list.next_serial_++;
  list.serial_.emplace(&record, serial);
  auto slot = list.by_name_.find(record.name);
  if (slot == list.by_name_.end()) slot = list.by_name_.try_emplace(record.name).first;
  slot->second.emplace(serial, &record);
  return record;
}

path_list::iterator mp_del_parameter(path_list& list, path_list::iterator it) {
  const auto serial = list.serial_.find(&*it);
  const auto slot = list.by_name_.find(it->name);
  slot->second.erase(serial->second);
  if (slot->second.empty()) list.by_name_.erase(slot);
  list.serial_.erase(serial);
  return list.records_.erase(it);
}

path_parameter* mp_find_parameter(path_list& list, std::string_view name) {
  const auto slot = list.by_name_.find(name);
  if (slot == list.by_name_.end()) return nullptr;
  return slot->second.begin()->second;
}

}  // namespace volprobe
