// SPDX-License-Identifier: GPL-3.0-or-later
// A run's use of the histories (run_history.h).
#include "history/run_history.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "runtime/i18n.h"
#include "runtime/name_escape.h"

namespace volprobe::history {

namespace {

// This boot's id, which tells the histories of in-memory filesystems of
// one boot from another's.
std::string read_boot_id() {
  const int fd = open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
  // An empty id stands for failure, here and when the read gives nothing.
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
  // Free blocks above the total count as nothing used; 100 less 120 would otherwise wrap to a huge
  // unsigned number.
  const std::uint64_t used_blocks =
      usage.fsu_blocks > usage.fsu_free_blocks ? usage.fsu_blocks - usage.fsu_free_blocks : 0;
  const std::uint64_t used_inodes =
      usage.fsu_files > usage.fsu_free_files ? usage.fsu_files - usage.fsu_free_files : 0;
  return {time, usage.fsu_avail_blocks * usage.fsu_blocksize, used_blocks * usage.fsu_blocksize,
          usage.fsu_free_files, used_inodes};
}

// Finds the entry of the hash or claims a free one, which comes back null and already counted, so
// the caller must fill it. The reference holds only until the next call, which may move the table.
fs_history*& histories_had::at(std::uint64_t id_hash) {
  // Keeps the table at most half full, so that probing always meets a free slot. The first call
  // makes 64 slots and the thirty-third entry 128; the size must stay a power of two for the mask
  // below.
  if (2 * (used_ + 1) > slots_.size()) {
    std::vector<std::pair<std::uint64_t, fs_history*>> old(std::max<std::size_t>(64, 2 * slots_.size()));
    // The entries go back in through at() itself; the doubled table has room for them, so this
    // does not grow again.
    old.swap(slots_);
    used_ = 0;
    for (const auto& [hash, had] : old)
      if (had != nullptr) at(hash) = had;
  }
  // Linear probing from the hash's low bits; FNV-1a mixes them well.
  for (std::size_t i = id_hash & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
    auto& [hash, had] = slots_[i];
    // The pointer, not the hash, marks a slot as taken.
    if (had != nullptr && hash == id_hash) return had;
    if (had == nullptr) {
      hash = id_hash;
      ++used_;
      return had;
    }
  }
}

run_history::run_history(std::int64_t now, std::int64_t window_seconds,
                         std::int64_t deadline_ns, bool verbose,
                         place_filesystem filesystem_of)
    : now_(now),
      window_seconds_(window_seconds),
      deadline_ns_(deadline_ns),
      verbose_(verbose),
      filesystem_of_(std::move(filesystem_of)),
      no_history_{estimate_rates({{}, now, window_seconds, 0, false}, true), false, {}} {}

// The summary was made on the directory's descriptor, so it goes before that is closed. Updates
// still queued are not written here; that takes finish().
run_history::~run_history() {
  summary_.reset();
  if (place_ && place_->fd >= 0) close(place_->fd);
}

int run_history::directory() {
  // The outcome of the first call stands for the whole run, a refusal too, so the directory is
  // opened once and its message printed at most once.
  if (place_) return place_->fd;
  place_ = open_place(geteuid(), filesystem_of_);
  if (place_->fd >= 0) {
    prune(place_->fd, now_);
    summary_ = std::make_unique<summary>(place_->fd, deadline_ns_);
  }
  if (!verbose_) return place_->fd;
  if (place_->fd < 0)
    std::printf(_("volprobe keeps no history: %s\n"), place_->refused.c_str());
  else if (place_->lost_at_reboot)
    std::printf(_("volprobe keeps its history in %s, which is lost at reboot: %s\n"),
                place_->path.c_str(), place_->refused.c_str());
  return place_->fd;
}

// Needs the summary that directory() makes. Kept rates serve only if they were estimated in this
// very bucket, for the same window, and with inodes when those are asked for; otherwise add() goes
// on to the history file.
std::optional<trend_rates> run_history::kept_rates(std::uint64_t id_hash, const sample& s,
                                                   bool with_inodes) {
  const std::optional<summary_entry> e = summary_->find(id_hash);
  const std::int64_t this_bucket = bucket_start(now_);
  if (!e || e->open.start != this_bucket || e->rates_bucket != this_bucket ||
      e->rates_window != window_seconds_ || (with_inodes && !e->rates.with_inodes))
    return std::nullopt;
  // A sample that widens no extreme queues nothing: with a lowest available of 500, a sample of
  // 600 changes nothing there. The update carries no rates, as those stay as they are.
  if (const bucket seen = merged(e->open, s); seen != e->open)
    updates_.push_back({id_hash, bucket_of(s)});
  return e->rates;
}

// Tries the cheapest source first: rates kept in the summary, then what this run already has for
// the filesystem, then the history file. The result may refer to kept_, which the next such hit
// overwrites, so callers must use it before calling again.
const fs_history& run_history::add(const mount_entry& entry, const fs_usage& usage,
                                   bool with_window, bool with_inodes) {
  const int dir = directory();
  if (dir < 0) return no_history_;
  // Read only once an in-memory filesystem turns up, and tried again at the next one if it came
  // back empty.
  if (boot_id_.empty() && is_volatile(entry.fs_type)) boot_id_ = read_boot_id();
  const identity fs{entry.fs_type, entry.device, usage.fsu_fsid};
  const std::uint64_t hash = identity_hash(fs, boot_id_);
  const sample s = sample_of(usage, now_);
  // Kept rates need nothing more: what the run writes of them merges into
  // the summary at finish(), where the same figures twice are once.
  if (!with_window && summary_->usable())
    if (std::optional<trend_rates> rates = kept_rates(hash, s, with_inodes)) {
      kept_.rates = *rates;
      return kept_;
    }
  fs_history*& known = by_key_.at(hash);
  // An earlier result serves only if it holds all that is asked now; if the window or the inode
  // rates are lacking, the same record is filled anew.
  if (known != nullptr && (known->has_window || !with_window) &&
      (known->rates.with_inodes || !with_inodes))
    return *known;
  // The table keeps this pointer, so had_ must not move its elements as it grows.
  if (known == nullptr) known = &had_.emplace_back();
  fs_history& h = *known;
  // The history file: its bucket closed, its rates estimated afresh.
  make_identity_key(key_, fs, boot_id_);
  const std::optional<summary_entry> kept = summary_->find(hash);
  added a = add_sample(dir, key_, s, window_seconds_, deadline_ns_,
                       kept ? std::optional(kept->open) : std::nullopt);
  if (!a.window) {
    if (verbose_)
      std::printf(_("volprobe keeps no history of %s this run: %s\n"),
                  escaped(entry.mount_dir).c_str(), a.why.c_str());
    // Stored as well as returned, so the refusal is what the table holds for this filesystem
    // afterwards.
    h = no_history_;
    return h;
  }
  h.rates = estimate_rates({*a.window, now_, window_seconds_, 0, false}, with_inodes);
  const std::int64_t this_bucket = bucket_start(now_);
  // Queued only when the window's last bucket is the current one. The bucket and window length go
  // along because kept_rates compares both before using the rates.
  if (!a.window->empty() && a.window->back().start == this_bucket)
    updates_.push_back({hash, a.window->back(), this_bucket, window_seconds_, h.rates});
  h.has_window = with_window;
  // Moved last, after the estimate and the queued update have read it.
  if (with_window) h.window = std::move(*a.window);
  return h;
}

void run_history::finish() {
  // There is no summary when the directory was refused or add() was never called.
  if (!summary_ || !summary_->usable() || updates_.empty()) return;
  if (const std::optional<failed> f = summary_->write(updates_, now_, deadline_ns_); f && verbose_)
    std::printf(_("volprobe keeps no history: %s\n"), f->why.c_str());
  // Emptied even after a failed write, so a second call does not try the same updates again.
  updates_.clear();
}

}  // namespace volprobe::history
