// SPDX-License-Identifier: GPL-3.0-or-later
// The mount-table reader and path resolution: any table text is read (the
// table is the input up to its first NUL, the names to resolve follow,
// NUL-separated); the indexed resolution gives what a plain walk over the
// table gives by the rules; a name shown in the output has no byte left
// that would break the line.
#include <sys/mman.h>
#include <unistd.h>

#include <vector>

#include "fsinfo/fsinfo.h"
#include "fuzz/fuzz_check.h"
#include "runtime/name_escape.h"
#include "selection/selection.h"

using namespace volprobe;

namespace {

// The entry the rules pick for `name`: the last whose device is the name;
// else, exactly, the last whose mount point is the name; else the longest
// mount point that is a prefix of the name (one character: any non-empty
// name; empty: any name), the last of that length. -1 for none.
long reference_match(const mount_list& mounts, std::string_view name, bool exact) {
  long found = -1;
  for (size_t i = 0; i < mounts.size(); ++i)
    if (mounts[i]->device == name) found = static_cast<long>(i);
  if (found >= 0) return found;
  if (exact) {
    for (size_t i = 0; i < mounts.size(); ++i)
      if (mounts[i]->mount_dir == name) found = static_cast<long>(i);
    return found;
  }
  size_t best = 0;
  for (size_t i = 0; i < mounts.size(); ++i) {
    const std::string_view dir = mounts[i]->mount_dir;
    const bool fits = dir.size() == 0 || (dir.size() == 1 && !name.empty()) ||
                      (dir.size() <= name.size() && name.starts_with(dir));
    if (fits && (found < 0 || dir.size() >= best)) {
      found = static_cast<long>(i);
      best = dir.size();
    }
  }
  return found;
}

// A table file that the reader opens by name.
class table_file {
 public:
  table_file() : fd_(memfd_create("fuzz-mtab", 0)) {
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  const char* write(std::string_view text) {
    FUZZ_REQUIRE(ftruncate(fd_, 0) == 0);
    FUZZ_REQUIRE(pwrite(fd_, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()));
    return path_.c_str();
  }

 private:
  int fd_;
  std::string path_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static table_file file;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t nul = input.find('\0');
  const char* path = file.write(input.substr(0, nul));

  mount_table_watch watch;
  mount_store store;
  const mount_list mounts = store.add(watch.read(path));
  const mount_entries again = read_file_system_list_from(path);
  FUZZ_REQUIRE(again.size() == mounts.size());
  // Two reads of one table give the same entries (so the watch may call
  // it unchanged or not, just written as it is).
  (void)watch.unchanged(path);
  for (size_t i = 0; i < mounts.size(); ++i) {
    FUZZ_REQUIRE(mounts[i]->device == again[i].device);
    FUZZ_REQUIRE(mounts[i]->mount_dir == again[i].mount_dir);
    FUZZ_REQUIRE(mounts[i]->fs_type == again[i].fs_type);
  }

  std::vector<std::string> names;
  if (nul != std::string_view::npos) {
    std::string_view rest = input.substr(nul + 1);
    while (!rest.empty() && names.size() < 64) {
      const size_t end = rest.find('\0');
      names.emplace_back(rest.substr(0, end));
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
  }
  for (const mount_entry* entry : mounts) {
    names.emplace_back(entry->mount_dir);
    names.push_back(std::string(entry->mount_dir) + "/sub");
    names.emplace_back(entry->device);
    for (const std::string_view* text : {&entry->device, &entry->mount_dir, &entry->fs_type}) {
      const std::string shown = escaped(*text);
      FUZZ_REQUIRE(!needs_escape(shown));
      FUZZ_REQUIRE(needs_escape(*text) || shown == *text);
    }
  }

  for (bool exact : {false, true}) {
    path_list list;
    for (const std::string& name : names) list.add(name);
    resolve_records(list, list.begin(), mounts, exact);
    for (const path_parameter& p : list) {
      const long want = reference_match(mounts, p.name, exact);
      if (want < 0) {
        FUZZ_REQUIRE(p.best_match == nullptr);
      } else {
        FUZZ_REQUIRE(p.best_match == mounts[static_cast<size_t>(want)]);
      }
    }
  }
  return 0;
}
