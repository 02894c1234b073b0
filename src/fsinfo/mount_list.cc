// The mount table reader.
#include <mntent.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <new>

#include "fsinfo/fsinfo.h"

namespace volprobe {

namespace {

// Types of pseudo filesystems, compared exactly.
constexpr std::array<std::string_view, 12> dummy_types = {
    "autofs", "proc",   "subfs",      "debugfs", "devpts", "fusectl",
    "mqueue", "rpc_pipefs", "sysfs", "devfs",   "kernfs", "ignore"};

// A record copied out of one table entry and classified.
std::unique_ptr<mount_entry> make_entry(const mntent& ent) {
  bool bind = hasmntopt(&ent, "bind") != nullptr;
  auto entry = std::make_unique<mount_entry>();
  entry->device = ent.mnt_fsname;
  entry->mount_dir = ent.mnt_dir;
  entry->fs_type = ent.mnt_type;
  entry->type_owned = true;
  entry->is_dummy = is_dummy_fs_type(entry->fs_type, bind);
  entry->is_remote = is_remote_fs(entry->device, entry->fs_type);
  entry->device_id = ~uint64_t{0};
  return entry;
}

// Appends every entry of the open table to `list`, in table order.
void read_entries(FILE* table, mount_list& list) {
  try {
    list.reserve(64);
    while (const mntent* ent = getmntent(table)) list.push_back(make_entry(*ent));
  } catch (const std::bad_alloc&) {
    xalloc_die();
  }
}

}  // namespace

bool is_dummy_fs_type(std::string_view fs_type, bool bind) {
  for (std::string_view type : dummy_types)
    if (fs_type == type) return true;
  return fs_type == "none" && !bind;
}

bool is_remote_fs(std::string_view device, std::string_view fs_type) {
  if (device.find(':') != std::string_view::npos) return true;
  return device.starts_with("//") && (fs_type == "smbfs" || fs_type == "cifs");
}

mount_list read_file_system_list_from(const char* table_path) {
  mount_list list;
  FILE* table = setmntent(table_path, "r");
  if (table == nullptr) return list;
  read_entries(table, list);
  if (endmntent(table) == 0) {
    int saved_errno = errno;
    for (auto& entry : list) free_mount_entry(std::move(entry));
    list.clear();
    errno = saved_errno;
    return list;
  }
  errno = 0;
  return list;
}

mount_list read_file_system_list(bool /*need_fs_type*/) {
  return read_file_system_list_from(mount_table_path);
}

void free_mount_entry(std::unique_ptr<mount_entry> entry) { entry.reset(); }

}  // namespace volprobe
