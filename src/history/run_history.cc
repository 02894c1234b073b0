// SPDX-License-Identifier: GPL-3.0-or-later
// A run's use of the histories (run_history.h).
#include "history/run_history.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "runtime/i18n.h"
#include "runtime/name_escape.h"

namespace volprobe::history {

namespace {

// This boot's id, which tells the histories of in-memory filesystems of
// one boot from another's.
std::string read_boot_id() {
  const int fd = open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char text[64];
  const ssize_t n = read(fd, text, sizeof text);
  close(fd);
  std::string id(text, n > 0 ? static_cast<std::size_t>(n) : 0);
  while (!id.empty() && id.back() == '\n') id.pop_back();
  return id;
}

}  // namespace

sample sample_of(const fs_usage& usage, std::int64_t time) {
  const std::uint64_t used_blocks =
      usage.fsu_blocks > usage.fsu_free_blocks ? usage.fsu_blocks - usage.fsu_free_blocks : 0;
  const std::uint64_t used_inodes =
      usage.fsu_files > usage.fsu_free_files ? usage.fsu_files - usage.fsu_free_files : 0;
  return {time, usage.fsu_avail_blocks * usage.fsu_blocksize, used_blocks * usage.fsu_blocksize,
          usage.fsu_free_files, used_inodes};
}

run_history::run_history(std::int64_t now, std::int64_t window_seconds,
                         std::int64_t deadline_ns, bool verbose)
    : now_(now), window_seconds_(window_seconds), deadline_ns_(deadline_ns), verbose_(verbose) {}

run_history::~run_history() {
  if (place_ && place_->fd >= 0) close(place_->fd);
}

int run_history::directory() {
  if (place_) return place_->fd;
  place_ = open_place(geteuid());
  if (place_->fd >= 0) prune(place_->fd, now_);
  if (!verbose_) return place_->fd;
  if (place_->fd < 0)
    std::printf(_("volprobe keeps no history: %s\n"), place_->refused.c_str());
  else if (place_->lost_at_reboot)
    std::printf(_("volprobe keeps its history in %s, which is lost at reboot: %s\n"),
                place_->path.c_str(), place_->refused.c_str());
  return place_->fd;
}

const std::optional<std::vector<bucket>>& run_history::add(const mount_entry& entry,
                                                            const fs_usage& usage) {
  static const std::optional<std::vector<bucket>> none;
  const int dir = directory();
  if (dir < 0) return none;
  if (boot_id_.empty() && is_volatile(entry.fs_type)) boot_id_ = read_boot_id();
  std::string key = identity_key({entry.fs_type, entry.device, usage.fsu_fsid}, boot_id_);
  if (auto known = by_key_.find(key); known != by_key_.end()) return known->second;
  added a = add_sample(dir, key, sample_of(usage, now_), window_seconds_, deadline_ns_);
  if (!a.window && verbose_)
    std::printf(_("volprobe keeps no history of %s this run: %s\n"),
                escaped(entry.mount_dir).c_str(), a.why.c_str());
  return by_key_.emplace(std::move(key), std::move(a.window)).first->second;
}

}  // namespace volprobe::history
