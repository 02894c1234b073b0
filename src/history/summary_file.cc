// SPDX-License-Identifier: GPL-3.0-or-later
// The summary file's format (summary_file.h).
#include "history/summary_file.h"

#include <algorithm>
#include <bit>

#include "history/bucket_file.h"

namespace volprobe::history {

namespace {

constexpr unsigned char magic[8] = {'V', 'P', 'S', 'U', 'M', 'M', '1', '\n'};
// The last eight bytes of an entry, 128 - 8 = 120, so the checksum covers everything before it: 15
// whole words.
constexpr std::size_t checksum_at = entry_size - 8;

// These values are stored in the file, so they must not be renumbered. 0 is no kind, so a rate
// field left zeroed decodes as no rate at all.
enum rate_kind : std::uint32_t { growing = 1, collecting = 2, not_growing = 3 };

// FNV-1a a word at a time: an entry is checked at every run of every
// filesystem, where the byte-wise hash would cost eight times as much.
std::uint64_t word_checksum(std::span<const unsigned char> bytes) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  // Bytes after the last whole word would be left out of the hash, so callers pass a multiple of
  // eight.
  for (std::size_t at = 0; at + 8 <= bytes.size(); at += 8) h = (h ^ get(bytes, at)) * 0x100000001b3ULL;
  return h;
}

// Writes only the fields its kind uses and relies on encode_entry handing it zeroed bytes for the
// rest.
void put_rate(std::span<unsigned char> to, std::size_t at, const rate_estimate& r) {
  if (const double* per_second = std::get_if<double>(&r)) {
    put(to, at, growing, 4);
    put(to, at + 16, std::bit_cast<std::uint64_t>(*per_second));
    return;
  }
  const no_trend& none = std::get<no_trend>(r);
  const bool is_collecting = none.why == no_trend::cause::collecting;
  // Two kinds are enough here: estimate_rate gives no other cause, and read_only is put in later
  // by trend_at from the mount as it is now.
  put(to, at, is_collecting ? collecting : not_growing, 4);
  put(to, at + 4, static_cast<std::uint32_t>(none.buckets), 4);
  put(to, at + 8, static_cast<std::uint32_t>(none.buckets_needed), 4);
}

std::optional<rate_estimate> get_rate(std::span<const unsigned char> from, std::size_t at) {
  switch (get(from, at, 4)) {
    case growing: return std::bit_cast<double>(get(from, at + 16));
    case collecting:
      return no_trend{no_trend::cause::collecting, static_cast<int>(get(from, at + 4, 4)),
                      static_cast<int>(get(from, at + 8, 4))};
    case not_growing: return no_trend{no_trend::cause::not_growing};
  }
  return std::nullopt;
}

}  // namespace

summary_header_bytes encode_summary_header() {
  summary_header_bytes h{};
  std::copy(std::begin(magic), std::end(magic), h.begin());
  put(h, 8, entry_size, 4);
  put(h, 12, entry_count, 4);
  put(h, 16, bucket_seconds, 4);
  // Comes after the fields it covers. With the unused bytes zeroed, every call gives the same
  // header.
  put(h, summary_header_size - 8, fnv64(std::span(h).first(summary_header_size - 8)));
  return h;
}

entry_bytes encode_entry(const summary_entry& e) {
  entry_bytes b{};
  put(b, 0, e.id_hash);
  put(b, 8, static_cast<std::uint64_t>(e.open.start));
  put(b, 16, e.open.min_avail_bytes);
  put(b, 24, e.open.max_used_bytes);
  put(b, 32, e.open.min_avail_inodes);
  put(b, 40, e.open.max_used_inodes);
  put(b, 48, static_cast<std::uint64_t>(e.rates_bucket));
  put(b, 56, static_cast<std::uint64_t>(e.rates_window));
  put_rate(b, 64, e.rates.space);
  // Skipped, the field keeps kind 0, which decode_entry turns back into with_inodes false.
  if (e.rates.with_inodes) put_rate(b, 88, e.rates.inodes);
  // Must stay the last write: a byte changed after it would make decode_entry drop the entry.
  put(b, checksum_at, word_checksum(std::span(b).first(checksum_at)));
  return b;
}

std::optional<summary_entry> decode_entry(std::span<const unsigned char> bytes) {
  if (bytes.size() != entry_size) return std::nullopt;
  summary_entry e;
  e.id_hash = get(bytes, 0);
  // The hash is tested as well as the checksum, because an entry encoded with id_hash 0 would
  // carry a matching checksum and still belong to no history.
  if (e.id_hash == 0 || get(bytes, checksum_at) != word_checksum(bytes.first(checksum_at)))
    return std::nullopt;
  e.open = {static_cast<std::int64_t>(get(bytes, 8)), get(bytes, 16), get(bytes, 24),
            get(bytes, 32), get(bytes, 40)};
  e.rates_bucket = static_cast<std::int64_t>(get(bytes, 48));
  e.rates_window = static_cast<std::int64_t>(get(bytes, 56));
  const std::optional<rate_estimate> space = get_rate(bytes, 64);
  const std::optional<rate_estimate> inodes = get_rate(bytes, 88);
  if (space) {
    e.rates = {*space, inodes.value_or(no_trend{}), inodes.has_value()};
  } else {
    // The open bucket is still good, so the entry is returned with it, and only the rates are
    // marked as missing.
    e.rates_bucket = INT64_MIN;  // rates of no kind known: none kept
  }
  return e;
}

// For example, 16385 % 16384 starts at entry 1. The result is below entry_count, so the narrowing
// loses nothing.
std::uint32_t first_entry(std::uint64_t id_hash) {
  return static_cast<std::uint32_t>(id_hash % entry_count);
}

}  // namespace volprobe::history
