// SPDX-License-Identifier: GPL-3.0-or-later
// The pure rules of the history (history.h).
#include "history/history.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <span>

#include "history/bucket_file.h"

namespace volprobe::history {

std::int64_t bucket_start(std::int64_t time) {
  const std::int64_t r = time % bucket_seconds;
  return time - (r < 0 ? r + bucket_seconds : r);
}

bucket bucket_of(const sample& s) {
  return {bucket_start(s.time), s.avail_bytes, s.used_bytes, s.avail_inodes, s.used_inodes};
}

bucket merged(bucket b, const sample& s) {
  b.min_avail_bytes = std::min(b.min_avail_bytes, s.avail_bytes);
  b.max_used_bytes = std::max(b.max_used_bytes, s.used_bytes);
  b.min_avail_inodes = std::min(b.min_avail_inodes, s.avail_inodes);
  b.max_used_inodes = std::max(b.max_used_inodes, s.used_inodes);
  return b;
}

bool is_volatile(std::string_view type) {
  static constexpr std::array<std::string_view, 3> in_memory = {"tmpfs", "ramfs", "devtmpfs"};
  return std::find(in_memory.begin(), in_memory.end(), type) != in_memory.end();
}

std::string identity_key(const identity& fs, std::string_view boot_id) {
  char id[17];
  std::snprintf(id, sizeof id, "%016" PRIx64, fs.fsid);
  std::string key;
  key.append(fs.type).append("\n").append(fs.source).append("\n").append(id);
  if (is_volatile(fs.type)) key.append("\n").append(boot_id);
  return key;
}

std::string file_name(std::string_view key) {
  const auto bytes = std::as_bytes(std::span(key.data(), key.size()));
  char name[20];
  std::snprintf(name, sizeof name, "fs-%016" PRIx64,
                fnv64({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()}));
  return name;
}

std::vector<bucket> in_window(std::vector<bucket> all, std::int64_t now,
                              std::int64_t window_seconds) {
  const std::int64_t last = bucket_start(now);
  const std::int64_t first = bucket_start(now - window_seconds);
  std::erase_if(all, [&](const bucket& b) { return b.start < first || b.start > last; });
  std::stable_sort(all.begin(), all.end(),
                   [](const bucket& a, const bucket& b) { return a.start < b.start; });
  // Of buckets with one start, the one met last stands.
  std::vector<bucket> once;
  for (const bucket& b : all) {
    if (!once.empty() && once.back().start == b.start)
      once.back() = b;
    else
      once.push_back(b);
  }
  return once;
}

}  // namespace volprobe::history
