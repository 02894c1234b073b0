// Resolving path records to the mount entries that hold them, and matching
// mount entries against regular expressions.
#include <algorithm>
#include <functional>

#include "selection/selection.h"

namespace volprobe {
namespace {

// The mount list looked up by text; each map keeps the last entry in table
// order for its key, which is the entry a walk over the table would keep.
class mount_index {
 public:
  explicit mount_index(const mount_list& mounts) {
    by_device_.reserve(mounts.size());
    by_dir_.reserve(mounts.size());
    for (const auto& entry : mounts) {
      by_device_[entry->device] = entry.get();
      by_dir_[entry->mount_dir] = entry.get();
      const size_t d = entry->mount_dir.size();
      if (d == 1) last_one_char_ = entry.get();
      if (d >= 2) dir_lengths_.push_back(d);
    }
    std::sort(dir_lengths_.begin(), dir_lengths_.end(), std::greater<>());
    dir_lengths_.erase(std::unique(dir_lengths_.begin(), dir_lengths_.end()),
                       dir_lengths_.end());
  }

  // The last entry whose device is `name`, or null.
  mount_entry* device(std::string_view name) const { return find(by_device_, name); }

  // The last entry whose mount point is `name`, or null.
  mount_entry* exact_dir(std::string_view name) const { return find(by_dir_, name); }

  // The longest mount point that is a character prefix of `name`, the last
  // of that length; a one-character mount point stands for every non-empty
  // name, and an empty one for every name.
  mount_entry* longest_prefix(std::string_view name) const {
    for (const size_t d : dir_lengths_) {
      if (d > name.size()) continue;
      if (mount_entry* hit = find(by_dir_, name.substr(0, d))) return hit;
    }
    if (!name.empty() && last_one_char_) return last_one_char_;
    return find(by_dir_, std::string_view{});
  }

 private:
  using text_map = std::unordered_map<std::string_view, mount_entry*>;
  static mount_entry* find(const text_map& map, std::string_view key) {
    const auto it = map.find(key);
    return it == map.end() ? nullptr : it->second;
  }

  text_map by_device_;
  text_map by_dir_;
  std::vector<size_t> dir_lengths_;  // distinct mount point lengths >= 2, longest first
  mount_entry* last_one_char_ = nullptr;
};

}  // namespace

void mp_set_best_match(path_list& list, path_list::iterator from,
                       const mount_list& mounts, bool exact) {
  if (mounts.empty()) return;
  std::optional<mount_index> index;  // built on the first unresolved record
  for (auto it = from; it != list.end(); ++it) {
    if (it->best_match) continue;
    if (!index) index.emplace(mounts);
    mount_entry* match = index->device(it->name);
    if (!match) match = exact ? index->exact_dir(it->name) : index->longest_prefix(it->name);
    it->best_match = match;
  }
}

int mp_regex_match_mount_entry(const mount_entry& entry, const regex_t& re) {
  if (regexec(&re, entry.device.c_str(), 0, nullptr, 0) == 0) return 1;
  if (regexec(&re, entry.mount_dir.c_str(), 0, nullptr, 0) == 0) return 1;
  return 0;
}

}  // namespace volprobe
