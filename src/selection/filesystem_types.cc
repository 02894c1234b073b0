// SPDX-License-Identifier: GPL-3.0-or-later
// The filesystem types left out without being named.
#include "selection/filesystem_types.h"

namespace volprobe {

namespace {

struct left_out_type {
  std::string_view name;
  bool by_default;  // excluded by every run
  bool fake;        // left out of the seeding under --skip-fake-fs
};

constexpr left_out_type left_out_types[] = {
    {"iso9660", true, false}, {"fuse.gvfsd-fuse", true, true}, {"sysfs", false, true},
    {"proc", false, true},    {"debugfs", false, true},        {"tracefs", false, true},
    {"fusectl", false, true}, {"cgroup", false, true},
};

// Fake besides those of the table: any type with this in its name.
constexpr std::string_view fake_type_part = "tmpfs";

// The automounter's own entries, which -l leaves out of the seeding.
constexpr std::string_view automounter_type = "autofs";

bool is_fake(std::string_view type) {
  for (const left_out_type& t : left_out_types)
    if (t.fake && t.name == type) return true;
  return type.find(fake_type_part) != std::string_view::npos;
}

}  // namespace

std::vector<std::string_view> default_excluded_types() {
  std::vector<std::string_view> types;
  for (const left_out_type& t : left_out_types)
    if (t.by_default) types.push_back(t.name);
  return types;
}

bool left_out_of_seeding(const mount_entry& entry, bool skip_fake_fs, bool local_only) {
  if (local_only && entry.fs_type == automounter_type) return true;
  return skip_fake_fs && is_fake(entry.fs_type);
}

}  // namespace volprobe
