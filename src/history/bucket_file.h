// SPDX-License-Identifier: GPL-3.0-or-later
// The history file's format, byte for byte (pure: bytes in, values out).
//
// One file per filesystem, named file_name(identity_key(...)) (history.h),
// mode 0600, always file_size bytes. Every integer is little-endian;
// fnv64(BYTES) is the 64-bit FNV-1a hash (offset basis 0xcbf29ce484222325,
// prime 0x100000001b3) of those bytes.
//
//   offset 0     header, 512 bytes, written when the file is made:
//                  0  "VPHIST1\n"          magic
//                  8  u32 300              bucket_seconds
//                 12  u32 2016             bucket_count
//                 16  u32 L                length of the identity key, <= 480
//                 20  u32 0
//                 24  L bytes              the identity key; zeroes to 504
//                504  u64 fnv64(bytes 0..503)
//   offset 512   newest, 16 bytes: i64 the latest bucket start written
//                (the lowest i64 before the first), u64 fnv64(those 8
//                bytes); zeroes up to 1024. A run whose bucket starts
//                before it, or that finds it damaged, empties every slot
//                after its own bucket.
//   offset 1024  bucket_count slots of 48 bytes; slot i holds the bucket
//                whose start / 300 (rounded down) modulo 2016 is i:
//                  0  i64 start            seconds since the epoch, a multiple of 300
//                  8  u64 min_avail_bytes
//                 16  u64 max_used_bytes
//                 24  u64 min_avail_inodes
//                 32  u64 max_used_inodes
//                 40  u64 fnv64(bytes 0..39 of the slot)
//
// A slot of zeroes is empty; one whose hash does not match or whose start
// belongs to another slot is dropped alone. A header that does not match
// (magic, sizes, key, hash) makes the whole file start afresh.
#pragma once

#include <array>
#include <bit>
#include <cstring>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "history/history.h"

namespace volprobe::history {

inline constexpr std::size_t header_size = 512;
inline constexpr std::size_t newest_offset = 512;
inline constexpr std::size_t newest_size = 16;
inline constexpr std::size_t slots_offset = 1024;
inline constexpr std::size_t slot_size = 48;
inline constexpr std::size_t file_size = slots_offset + slot_size * bucket_count;
inline constexpr std::size_t max_key_size = 480;

using header_bytes = std::array<unsigned char, header_size>;
using newest_bytes = std::array<unsigned char, newest_size>;
using slot_bytes = std::array<unsigned char, slot_size>;

// The little-endian integer of `bytes` bytes at `at`, written and read.
// Inline, and a whole word at a time: the summary reads its entry of every
// filesystem at every run, where a loop over bytes costs ten times as much.
inline void put(std::span<unsigned char> to, std::size_t at, std::uint64_t value, int bytes = 8) {
  if (bytes != 8) {
    for (int i = 0; i < bytes; ++i) to[at + i] = static_cast<unsigned char>(value >> (8 * i));
    return;
  }
  if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap64(value);
  std::memcpy(to.data() + at, &value, 8);
}
inline std::uint64_t get(std::span<const unsigned char> from, std::size_t at, int bytes = 8) {
  std::uint64_t value = 0;
  if constexpr (std::endian::native == std::endian::little) {
    if (bytes == 8 || bytes == 4) {
      std::memcpy(&value, from.data() + at, static_cast<std::size_t>(bytes));
      return value;
    }
  }
  for (int i = 0; i < bytes; ++i) value |= std::uint64_t{from[at + i]} << (8 * i);
  return value;
}

// The 64-bit FNV-1a hash of `bytes`.
std::uint64_t fnv64(std::span<const unsigned char> bytes);

// The slot of the bucket starting at `start`.
std::uint32_t slot_of(std::int64_t start);

// The header of the history named `key` (at most max_key_size bytes).
header_bytes encode_header(std::string_view key);
// Whether `bytes` is the header of the history named `key`.
bool header_matches(std::span<const unsigned char> bytes, std::string_view key);

newest_bytes encode_newest(std::int64_t start);
// The newest start recorded, or nothing for a damaged or empty record.
std::optional<std::int64_t> decode_newest(std::span<const unsigned char> bytes);

slot_bytes encode_slot(const bucket& b);
// The bucket of slot `slot` held in `bytes`, or nothing when the slot is
// empty or damaged.
std::optional<bucket> decode_slot(std::span<const unsigned char> bytes, std::uint32_t slot);

}  // namespace volprobe::history
