// SPDX-License-Identifier: GPL-3.0-or-later
// The mapped summary of the histories (summary.h).
#include "history/summary.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <variant>
#include <vector>

#include "history/bucket_file.h"
#include "history/file_ops.h"
#include "runtime/i18n.h"
#include "supervisor/record_map.h"

namespace volprobe::history {

namespace {

constexpr const char* summary_name = "summary";

// Whether `fd` is summary_size bytes long with room under every byte. A
// hole (a copy made sparse) would take its room when the mapping first
// touches it: on a full tmpfs, even by a read, and the run would end with
// SIGBUS instead of an error.
bool whole(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && st.st_size == static_cast<off_t>(summary_size) &&
         static_cast<std::uint64_t>(st.st_blocks) * 512 >= summary_size;
}

// Writes zeroes over bytes `from` to summary_size of `fd`, a piece at a
// time: a run short of memory (a low RLIMIT_AS) still makes the file.
bool write_zeroes(int fd, std::size_t from) {
  static constexpr std::array<unsigned char, 65536> zeroes{};
  for (std::size_t at = from; at < summary_size; at += zeroes.size())
    if (write_at(fd, zeroes.data(), std::min(zeroes.size(), summary_size - at), at)) return false;
  return true;
}

// Makes the locked `fd` summary_size bytes long, every byte written: a
// shorter file grows (with zeroes), a longer one is cut (no run maps
// beyond summary_size), and room is taken for the holes of one that has.
bool make_whole(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  if (st.st_size > static_cast<off_t>(summary_size) && ftruncate(fd, summary_size) != 0)
    return false;
  if (st.st_size < static_cast<off_t>(summary_size) &&
      !write_zeroes(fd, static_cast<std::size_t>(st.st_size)))
    return false;
  return whole(fd) || fallocate(fd, 0, 0, summary_size) == 0;
}

bool header_ok(const unsigned char* map) {
  const summary_header_bytes h = encode_summary_header();
  return std::equal(h.begin(), h.end(), map);
}

// Writes the locked `fd` anew: every entry never used, then its header.
bool start_afresh(int fd) {
  const summary_header_bytes h = encode_summary_header();
  return write_zeroes(fd, summary_header_size) && !write_at(fd, h.data(), h.size(), 0);
}

}  // namespace

summary::summary(int dir, std::int64_t deadline_ns) {
  if (!within_size_limit(summary_size)) return;
  std::variant<int, failed> opened = open_file(dir, summary_name);
  if (std::holds_alternative<failed>(opened)) return;
  fd_ = std::get<int>(opened);
  // Made or mended under the lock; the common case, a whole file with its
  // header, takes none.
  const bool ready = whole(fd_);
  if (!ready) {
    if (!lock_until(fd_, deadline_ns)) return;
    if (!make_whole(fd_)) {
      unlock(fd_);
      return;
    }
  }
  // Read-only: every write goes through write_at, where a full disk, a
  // hole left in the file or a copy-on-write filesystem fails the write
  // instead of ending the run with SIGBUS; a file cut short under the
  // mapping turns it into zeroed memory, which holds no entry.
  void* map = supervisor::map_mended_file(fd_, summary_size);
  if (map == nullptr) {
    if (!ready) unlock(fd_);
    return;
  }
  map_ = static_cast<unsigned char*>(map);
  if (ready && header_ok(map_)) return;
  if (ready && !lock_until(fd_, deadline_ns)) {
    unmap();
    return;
  }
  if (!header_ok(map_) && !start_afresh(fd_)) unmap();
  unlock(fd_);
}

void summary::unmap() {
  supervisor::unmap_mended_file(map_, summary_size);
  map_ = nullptr;
}

summary::~summary() {
  if (map_ != nullptr) supervisor::unmap_mended_file(map_, summary_size);
  if (fd_ >= 0) close(fd_);
}

const unsigned char* summary::entry_at(std::uint32_t i) const {
  return map_ + entries_offset + std::size_t{i} * entry_size;
}

std::optional<summary_entry> summary::find(std::uint64_t id_hash) const {
  if (map_ == nullptr || id_hash == 0) return std::nullopt;
  for (std::uint32_t probe = 0, i = first_entry(id_hash); probe < max_probes;
       ++probe, i = (i + 1) % entry_count) {
    // Its hash alone first: most probes pass over another history's entry,
    // which is neither copied nor checked.
    const std::uint64_t held = get({entry_at(i), 8}, 0);
    if (held == 0) return std::nullopt;  // never used: the probes end here
    if (held != id_hash) continue;
    // A copy next: another run may be writing the entry.
    entry_bytes bytes;
    std::memcpy(bytes.data(), entry_at(i), entry_size);
    if (std::optional<summary_entry> e = decode_entry(bytes); e && e->id_hash == id_hash) return e;
  }
  return std::nullopt;
}

long summary::place_of(std::uint64_t id_hash, std::int64_t now) const {
  long free = -1;
  for (std::uint32_t probe = 0, i = first_entry(id_hash); probe < max_probes;
       ++probe, i = (i + 1) % entry_count) {
    const std::optional<summary_entry> e = decode_entry({entry_at(i), entry_size});
    if (e && e->id_hash == id_hash) return i;
    const bool never_used = !e && get({entry_at(i), 8}, 0) == 0;
    if (free < 0 && (!e || e->open.start < now - span_seconds)) free = i;
    if (never_used) break;
  }
  return free;
}

std::optional<failed> summary::write(std::span<const summary_entry> updates, std::int64_t now,
                                     std::int64_t deadline_ns) {
  if (map_ == nullptr) return failed{_("cannot write the history")};
  if (updates.empty()) return std::nullopt;
  if (!lock_until(fd_, deadline_ns)) return failed{_("another run holds the history past this run's time")};
  for (const summary_entry& u : updates) {
    const long i = place_of(u.id_hash, now);
    if (i < 0) continue;  // its probes all taken: the history file alone keeps it
    const unsigned char* at = entry_at(static_cast<std::uint32_t>(i));
    summary_entry kept = u;
    // An entry whose bucket lies after the run's was left by a clock since
    // set back: replaced, as the history file drops what lies after it.
    if (const std::optional<summary_entry> e = decode_entry({at, entry_size});
        e && e->id_hash == u.id_hash && e->open.start <= bucket_start(now)) {
      kept = *e;
      if (u.open.start == e->open.start)
        kept.open = combined(e->open, u.open);
      else if (u.open.start > e->open.start)
        kept.open = u.open;
      // Rates of the same bucket and window with inodes stand against
      // those without.
      const bool loses_inodes = e->rates.with_inodes && !u.rates.with_inodes &&
                                u.rates_bucket == e->rates_bucket &&
                                u.rates_window == e->rates_window;
      if (u.rates_bucket != INT64_MIN && u.rates_bucket >= e->rates_bucket && !loses_inodes) {
        kept.rates_bucket = u.rates_bucket;
        kept.rates_window = u.rates_window;
        kept.rates = u.rates;
      }
    }
    const entry_bytes bytes = encode_entry(kept);
    if (std::optional<failed> f = write_at(fd_, bytes.data(), entry_size, at - map_)) {
      unlock(fd_);
      return f;
    }
  }
  unlock(fd_);
  return std::nullopt;
}

}  // namespace volprobe::history
