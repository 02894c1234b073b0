// SPDX-License-Identifier: GPL-3.0-or-later
// Expected output of the check, computed from the kernel's statistics of the
// test filesystem by the program's own rules: the figures of a disk, its
// status-line entry and its performance data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace volprobe::test {

// The statvfs counts of one filesystem (fragment size, or block size when
// the fragment size is 0).
struct fs_stats {
  uint64_t frsize = 0, blocks = 0, bfree = 0, bavail = 0, files = 0, ffree = 0;
  bool operator==(const fs_stats&) const = default;
};

// statvfs of `path`; none when the query fails.
std::optional<fs_stats> query_fs(const std::string& path);

// The figures of one disk (or the sums of a group) with their percentages.
struct disk_figures {
  uint64_t total_blocks = 0, available_blocks = 0, free_blocks = 0, used_blocks = 0;
  uint64_t used_units = 0, free_units = 0, total_units = 0;
  uint64_t total_inodes = 0, free_inodes = 0;
  double used_pct = -1, free_pct = -1, used_inodes_pct = 0, free_inodes_pct = 0;
};

// Percentage of value in total rounded up to hundredths; -1 for total 0.
double calculate_percent(uint64_t value, uint64_t total);

// Figures of a filesystem in units of `mult` bytes; with `ignore_reserved`
// the size is used + available blocks.
disk_figures figures_of(const fs_stats& s, uint64_t mult, bool ignore_reserved = false);

// Sum of the figures of the members of a group, percentages recomputed.
disk_figures group_figures(const std::vector<disk_figures>& members);

// The free-space thresholds of a disk as the ends of their ranges (what -w
// and -c give), and the free-inode ones (-W, -K).
struct levels {
  std::optional<double> warn_units, warn_pct, crit_units, crit_pct;
  std::optional<double> warn_inode_pct, crit_inode_pct;
};

// One performance-data entry: label=VALUEunit;WARN;CRIT;MIN;MAX.
std::string perf_entry(const std::string& label, int64_t value, const std::string& unit,
                       std::optional<int64_t> warn, std::optional<int64_t> crit,
                       std::optional<int64_t> min, std::optional<int64_t> max);

// The space entry of a disk, with its warning and critical used-space
// levels derived from the free-space thresholds.
std::string space_perfdata(const std::string& label, const disk_figures& f,
                           const std::string& units, const levels& l = {});

// The three inode entries of a disk (--inode-perfdata), space-separated.
std::string inode_perfdata(const std::string& label, const disk_figures& f, const levels& l = {});

// The status-line text of one disk: " LABEL FREE UNITS (PCT% inode=N%);".
// A non-empty `state_word` marks a not-OK disk under -v: " WORD [...]".
std::string disk_text(const std::string& label, const disk_figures& f, const std::string& units,
                      const std::string& state_word = "", bool newlines = false);

// The status line: "DISK STATE - free space:TEXTS|PERF\n" (header dropped
// when `header` is false; "\n" before the texts with `newlines`). `perf` is
// the entries, each preceded by a space.
std::string status_line(const std::string& state, const std::string& texts, const std::string& perf,
                        bool header = true, bool newlines = false);

// The usage synopsis the program prints after usage errors and in -h.
extern const char* const synopsis;

}  // namespace volprobe::test
