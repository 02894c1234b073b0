// SPDX-License-Identifier: GPL-3.0-or-later
// Usage figures: pure functions from a filesystem's usage to the figures
// the thresholds judge and the output shows, and the sums of a group.
#pragma once

#include <cstdint>

#include "check/report_format.h"
#include "fsinfo/fsinfo.h"

namespace volprobe {

// The figures of one filesystem or of a group, in output units.
struct disk_figures {
  uint64_t total_blocks = 0;
  uint64_t available_blocks = 0;
  uint64_t free_blocks = 0;
  uint64_t used_blocks = 0;
  uint64_t free_inodes = 0;
  uint64_t total_inodes = 0;
  uint64_t used_units = 0;
  uint64_t free_units = 0;
  uint64_t total_units = 0;
  uint64_t free_bytes = 0;   // the available and total space in bytes,
  uint64_t total_bytes = 0;  // for sizes shown as they are
  double free_pct = -1.0;
  double used_pct = -1.0;
  double used_inodes_pct = 0.0;
  double free_inodes_pct = 0.0;

  // Adds the counts, byte and unit figures of `member` (not the percentages).
  void add(const disk_figures& member);
};

// Block counts, byte and unit figures and inode counts from `fsu`. No
// percentages.
disk_figures figures_of_usage(const report_format& o, const fs_usage& fsu);

// `f` with its four percentages.
disk_figures with_percentages(disk_figures f);

// The figures of one filesystem reported alone, percentages included: the
// ones its state is judged by and its texts show.
inline disk_figures disk_figures_of(const report_format& o, const fs_usage& fsu) {
  return with_percentages(figures_of_usage(o, fsu));
}

// The percentage of `value` in `total`, rounded up to hundredths; -1 for a
// zero total.
double calculate_percent(uint64_t value, uint64_t total);

}  // namespace volprobe
