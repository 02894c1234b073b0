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

// Works out, from its arguments alone, which bucket a time falls in, how samples fold into a
// bucket's extremes, what names a filesystem's history and which buckets a window takes.
// bucket_start is the common footing: new buckets and both ends of a window are rounded by it, so
// starts can be compared for equality. The key and the identity hash are built from the same
// parts, and the boot's id joins them only for in-memory types.
std::int64_t bucket_start(std::int64_t time) {
  const std::int64_t r = time % bucket_seconds;
  // Time -1 leaves r = -1, taken as 299, and so gives -300; plain division would round it up to 0.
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

bucket combined(bucket b, const bucket& other) {
  // Passes the other bucket off as a sample, its lowest available and highest used figures being
  // all that merged looks at; the time is ignored.
  return merged(b, sample{other.start, other.min_avail_bytes, other.max_used_bytes,
                          other.min_avail_inodes, other.max_used_inodes});
}

bool is_volatile(std::string_view type) {
  static constexpr std::array<std::string_view, 3> in_memory = {"tmpfs", "ramfs", "devtmpfs"};
  return std::find(in_memory.begin(), in_memory.end(), type) != in_memory.end();
}

std::string identity_key(const identity& fs, std::string_view boot_id) {
  std::string key;
  make_identity_key(key, fs, boot_id);
  return key;
}

void make_identity_key(std::string& key, const identity& fs, std::string_view boot_id) {
  // By hand rather than by printf, for the same reason.
  static constexpr char digits[] = "0123456789abcdef";
  char id[16];
  // Highest digit first, zeroes kept: 0x1a becomes fourteen zeroes and "1a". The array has no
  // terminator, hence the explicit length in the append.
  for (int i = 0; i < 16; ++i) id[i] = digits[(fs.fsid >> (60 - 4 * i)) & 0xf];
  // assign overwrites the old text first, so the views in `fs` must not point into `key`.
  key.assign(fs.type).append("\n").append(fs.source).append("\n").append(id, sizeof id);
  if (is_volatile(fs.type)) key.append("\n").append(boot_id);
}

namespace {

std::uint64_t mixed_in(std::uint64_t h, std::uint64_t word) { return (h ^ word) * 0x100000001b3ULL; }

// `text` as little-endian words, the last filled with zeroes, then its
// length.
std::uint64_t mixed_in(std::uint64_t h, std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t at = 0;
  // Whole words only: "tmpfs" skips this loop and goes in as one word of five letters and three
  // zeroes.
  for (; at + 8 <= text.size(); at += 8) h = mixed_in(h, get({bytes + at, 8}, 0));
  std::array<unsigned char, 8> last{};
  std::copy(bytes + at, bytes + text.size(), last.begin());
  // The length tells a text from the same text with zero bytes after it, which fill the last word
  // alike.
  return mixed_in(mixed_in(h, get(last, 0)), text.size());
}

}  // namespace

// Not the key_hash of the identity's key: the two values differ and cannot stand in for each
// other.
std::uint64_t identity_hash(const identity& fs, std::string_view boot_id) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  h = mixed_in(mixed_in(mixed_in(h, fs.type), fs.source), fs.fsid);
  if (is_volatile(fs.type)) h = mixed_in(h, boot_id);
  // A multiply moves nothing down: the last words' high bits reach the
  // low ones, which pick the entry, only through a final mix.
  h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9ULL;
  h = (h ^ (h >> 27)) * 0x94d049bb133111ebULL;
  h ^= h >> 31;
  // Keeps the promise that no identity hashes to 0, at the price of sharing 1.
  return h != 0 ? h : 1;
}

std::uint64_t key_hash(std::string_view key) {
  return fnv64({reinterpret_cast<const unsigned char*>(key.data()), key.size()});
}

std::string file_name(std::string_view key) {
  // Three characters, sixteen digits and the terminator fill the twenty exactly.
  char name[20];
  std::snprintf(name, sizeof name, "fs-%016" PRIx64, key_hash(key));
  return name;
}

std::vector<bucket> in_window(std::vector<bucket> all, std::int64_t now,
                              std::int64_t window_seconds) {
  const std::int64_t last = bucket_start(now);
  // With now 1000 and a window of 600, last is 900 and first is 300, so the buckets at 300, 600
  // and 900 stay: one more than 600 / 300.
  const std::int64_t first = bucket_start(now - window_seconds);
  std::erase_if(all, [&](const bucket& b) { return b.start < first || b.start > last; });
  // The sort must be stable: the loop below takes the later of two equal starts as the one met
  // last.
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
