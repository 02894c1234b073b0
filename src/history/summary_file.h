// SPDX-License-Identifier: GPL-3.0-or-later
// The summary file's format, byte for byte (pure: bytes in, values out).
//
// Beside the history files (bucket_file.h), one file named "summary", mode
// 0600, always summary_size bytes, holds what most runs need of every
// history: the bucket the runs of these five minutes merge into, and the
// rates estimated at the first run of the bucket. A run maps it and reads
// it without a system call per filesystem; a history file is written when
// a bucket of it closes (and at the first run of each bucket), so that
// within a bucket nothing but the summary is touched. Integers are
// little-endian.
//
//   offset 0     header, 64 bytes, written when the file is made:
//                  0  "VPSUMM1\n"          magic
//                  8  u32 128              entry_size
//                 12  u32 16384            entry_count
//                 16  u32 300              bucket_seconds
//                 20  zeroes to 56
//                 56  u64 fnv64(bytes 0..55)
//   offset 4096  entry_count entries of 128 bytes. The entry of a history
//                is the one holding H, its identity_hash (history.h),
//                among the max_probes from H modulo entry_count on (going
//                round), before an entry never used. H is FNV-1a a word at
//                a time (h = (h ^ word) * prime) over TYPE, SOURCE, FSID
//                and for a volatile type BOOT_ID, each text as its bytes in
//                little-endian u64 words (the last filled with zeroes) and
//                then its length, ended by the mix h ^= h >> 30,
//                h *= 0xbf58476d1ce4e5b9, h ^= h >> 27,
//                h *= 0x94d049bb133111eb, h ^= h >> 31 (0 taken as 1):
//                  0  u64 H                0: never used
//                  8  i64 start            the open bucket, as in a slot:
//                 16  u64 min_avail_bytes    the extremes the runs of it
//                 24  u64 max_used_bytes     saw so far
//                 32  u64 min_avail_inodes
//                 40  u64 max_used_inodes
//                 48  i64 the bucket start the rates were estimated in;
//                     the lowest i64 for none
//                 56  i64 the window (seconds) they were estimated over
//                 64  the rate of space, 24 bytes:
//                       0  u32 kind        1 growing, 2 collecting, 3 not growing
//                       4  u32 buckets held, 8 u32 buckets needed (collecting)
//                      12  u32 0
//                      16  f64 units a second (growing)
//                 88  the rate of inodes, the same; kind 0 where no run
//                     of the bucket needed it
//                112  zeroes to 120
//                120  u64 checksum: FNV-1a over the 15 words of bytes
//                     0..119 as u64, a word at a time
//
// An entry whose checksum does not match is dropped alone (as never used);
// one whose bucket lies more than the histories' span back may be taken
// by another history. A header that does not match starts the whole file
// afresh.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "history/history.h"
#include "predict/predict.h"

namespace volprobe::history {

inline constexpr std::size_t summary_header_size = 64;
inline constexpr std::size_t entries_offset = 4096;
inline constexpr std::size_t entry_size = 128;
inline constexpr std::uint32_t entry_count = 16384;
inline constexpr std::uint32_t max_probes = 16;
inline constexpr std::size_t summary_size = entries_offset + entry_size * entry_count;

using summary_header_bytes = std::array<unsigned char, summary_header_size>;
using entry_bytes = std::array<unsigned char, entry_size>;

// What the summary keeps of one history.
struct summary_entry {
  std::uint64_t id_hash = 0;  // identity_hash of the history's filesystem
  bucket open;                 // the bucket the latest runs merged into
  std::int64_t rates_bucket = INT64_MIN;  // where the rates were estimated; none
  std::int64_t rates_window = 0;
  trend_rates rates{no_trend{}, no_trend{}, false};

  friend bool operator==(const summary_entry&, const summary_entry&) = default;
};

summary_header_bytes encode_summary_header();

entry_bytes encode_entry(const summary_entry& e);
// The entry held in `bytes`; nothing for one never used or damaged.
std::optional<summary_entry> decode_entry(std::span<const unsigned char> bytes);

// The entry a probe sequence for `id_hash` starts at.
std::uint32_t first_entry(std::uint64_t id_hash);

}  // namespace volprobe::history
