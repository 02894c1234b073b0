// SPDX-License-Identifier: GPL-3.0-or-later
// The history of each filesystem's figures, kept between runs for --predict.
//
// A run that predicts when a filesystem will be full needs the figures of
// the runs before it. Each run with --predict adds what it measured to a
// small history of every filesystem it measured: a ring of time buckets,
// each the lowest available and highest used bytes and inodes seen in its
// five minutes, so that several services checking one filesystem with
// different options make one history, one sample per bucket. Runs without
// --predict read and write none of it.
//
// This header holds the values and the pure rules: the buckets, a sample
// merged into one, the identity that names a filesystem's history, and the
// window a run reads. store.h finds the directory and reads and writes the
// files; bucket_file.h is their exact format.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace volprobe::history {

// A bucket covers this many seconds of wall-clock time, from a multiple of
// it since the epoch; a history holds this many buckets: 5 minutes over 7
// days, enough for a window of a few cleanup cycles of daily jobs.
inline constexpr std::int64_t bucket_seconds = 300;
inline constexpr std::uint32_t bucket_count = 2016;
inline constexpr std::int64_t span_seconds = bucket_seconds * bucket_count;

// The figures of one filesystem as one run measured them at `time`
// (seconds since the epoch). Available space is what unprivileged users
// may still write; used space is the total less all free blocks.
struct sample {
  std::int64_t time = 0;
  std::uint64_t avail_bytes = 0;
  std::uint64_t used_bytes = 0;
  std::uint64_t avail_inodes = 0;
  std::uint64_t used_inodes = 0;
};

// One bucket of a history: the extremes of the samples taken in it. Only
// buckets that hold a sample are ever handed out.
struct bucket {
  std::int64_t start = 0;  // seconds since the epoch, a multiple of bucket_seconds
  std::uint64_t min_avail_bytes = 0;
  std::uint64_t max_used_bytes = 0;
  std::uint64_t min_avail_inodes = 0;
  std::uint64_t max_used_inodes = 0;

  friend bool operator==(const bucket&, const bucket&) = default;
};

// The start of the bucket that holds `time` (floor, also before 1970).
std::int64_t bucket_start(std::int64_t time);

// The bucket holding only `s`.
bucket bucket_of(const sample& s);

// `b` with `s` taken into it; `s` lies in `b`'s time.
bucket merged(bucket b, const sample& s);
// `b` with the extremes of `other`, a bucket of the same start.
bucket combined(bucket b, const bucket& other);

// What a filesystem's history follows: neither its mount point nor its
// device number, which change at reboot, but its type, its filesystem id
// (statfs f_fsid) and its mount source. A filesystem made anew has a new
// id; a resize keeps it.
struct identity {
  std::string_view type;
  std::string_view source;
  std::uint64_t fsid = 0;
};

// Whether filesystems of `type` live in memory and end with the boot: their
// histories are named with the boot's id too, so that a tmpfs of an earlier
// boot (whose id may come back) starts afresh.
bool is_volatile(std::string_view type);

// The text that names the history of `fs`: "TYPE\nSOURCE\nFSID" with the id
// as 16 hexadecimal digits, followed by "\nBOOT_ID" for a volatile type.
std::string identity_key(const identity& fs, std::string_view boot_id);
// The same made in `key`, in the room it has: a run makes one for every
// filesystem it measures.
void make_identity_key(std::string& key, const identity& fs, std::string_view boot_id);

// The hash the summary finds the history of `fs` by (summary_file.h): over
// the identity's parts rather than its key, a word at a time, as every run
// looks up every filesystem. Never 0.
std::uint64_t identity_hash(const identity& fs, std::string_view boot_id);

// The 64-bit FNV-1a hash of `key`, which names its history.
std::uint64_t key_hash(std::string_view key);

// The history file's name for `key`: "fs-" and the 16 hexadecimal digits of
// its key_hash.
std::string file_name(std::string_view key);

// The buckets that a run at `now` reads for a window of `window_seconds`:
// those of `all` from the bucket holding now - window_seconds to the one
// holding now, in time order, each once (the one met last of a start kept).
// Buckets after now's, left by a clock since set back, are not among them.
std::vector<bucket> in_window(std::vector<bucket> all, std::int64_t now,
                              std::int64_t window_seconds);

}  // namespace volprobe::history
