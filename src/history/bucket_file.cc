// SPDX-License-Identifier: GPL-3.0-or-later
// The history file's format (bucket_file.h).
#include "history/bucket_file.h"

#include <algorithm>
#include <cstring>

namespace volprobe::history {

namespace {

// Turns the header, the newest record and the slots into fixed-size byte arrays and back, touching
// no file itself. Each record ends with the fnv64 of the bytes before it, and the decoders answer
// nothing when size or hash is wrong. The encoders start from zeroed arrays, so equal input gives
// equal bytes; header_matches relies on this when it encodes the header it expects and compares
// the whole.
constexpr unsigned char magic[8] = {'V', 'P', 'H', 'I', 'S', 'T', '1', '\n'};

// Whether the hash at `at` is fnv64 of the bytes before it.
bool hashed(std::span<const unsigned char> bytes, std::size_t at) {
  // Reads eight bytes at `at`, so callers check the size of `bytes` first.
  return get(bytes, at) == fnv64(bytes.first(at));
}

}  // namespace

std::uint64_t fnv64(std::span<const unsigned char> bytes) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : bytes) h = (h ^ c) * 0x100000001b3ULL;
  return h;
}

std::uint32_t slot_of(std::int64_t start) {
  // The remainder takes the dividend's sign: start -300 gives -1, hence slot 2015. Starts 0 and
  // 604800 (2016 * 300) share slot 0, the later bucket taking the older one's place.
  const std::int64_t n = bucket_start(start) / bucket_seconds % bucket_count;
  return static_cast<std::uint32_t>(n < 0 ? n + bucket_count : n);
}

header_bytes encode_header(std::string_view key) {
  header_bytes h{};
  // A longer key is cut so that it ends at 24 + 480 = 504, where the hash begins.
  key = key.substr(0, max_key_size);
  std::copy(std::begin(magic), std::end(magic), h.begin());
  put(h, 8, bucket_seconds, 4);
  put(h, 12, bucket_count, 4);
  put(h, 16, key.size(), 4);
  std::memcpy(h.data() + 24, key.data(), key.size());
  put(h, header_size - 8, fnv64(std::span(h).first(header_size - 8)));
  return h;
}

bool header_matches(std::span<const unsigned char> bytes, std::string_view key) {
  if (bytes.size() != header_size) return false;
  const header_bytes expected = encode_header(key);
  return std::equal(bytes.begin(), bytes.end(), expected.begin());
}

newest_bytes encode_newest(std::int64_t start) {
  newest_bytes b{};
  put(b, 0, static_cast<std::uint64_t>(start));
  put(b, 8, fnv64(std::span(b).first(8)));
  return b;
}

std::optional<std::int64_t> decode_newest(std::span<const unsigned char> bytes) {
  if (bytes.size() != newest_size || !hashed(bytes, 8)) return std::nullopt;
  return static_cast<std::int64_t>(get(bytes, 0));
}

slot_bytes encode_slot(const bucket& b) {
  slot_bytes s{};
  put(s, 0, static_cast<std::uint64_t>(b.start));
  put(s, 8, b.min_avail_bytes);
  put(s, 16, b.max_used_bytes);
  put(s, 24, b.min_avail_inodes);
  put(s, 32, b.max_used_inodes);
  put(s, 40, fnv64(std::span(s).first(40)));
  return s;
}

std::optional<bucket> decode_slot(std::span<const unsigned char> bytes, std::uint32_t slot) {
  if (bytes.size() != slot_size) return std::nullopt;
  bucket b;
  // A slot of zeroes reads as start 0, which does belong to slot 0; there only the hash turns it
  // away.
  b.start = static_cast<std::int64_t>(get(bytes, 0));
  // The start first: most slots that hold no bucket of theirs fail it.
  if (b.start % bucket_seconds != 0 || slot_of(b.start) != slot || !hashed(bytes, 40))
    return std::nullopt;
  b.min_avail_bytes = get(bytes, 8);
  b.max_used_bytes = get(bytes, 16);
  b.min_avail_inodes = get(bytes, 24);
  b.max_used_inodes = get(bytes, 32);
  return b;
}

}  // namespace volprobe::history
