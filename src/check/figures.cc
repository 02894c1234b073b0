// SPDX-License-Identifier: GPL-3.0-or-later
// Usage figures, pure functions of usage records: the figures of one
// filesystem, the sums of a group and the percentages.
#include "check/figures.h"

#include <cmath>


namespace volprobe {

void disk_figures::add(const disk_figures& m) {
  total_blocks += m.total_blocks;
  available_blocks += m.available_blocks;
  free_blocks += m.free_blocks;
  used_blocks += m.used_blocks;
  used_units += m.used_units;
  free_units += m.free_units;
  total_units += m.total_units;
  free_bytes += m.free_bytes;
  total_bytes += m.total_bytes;
  total_inodes += m.total_inodes;
  free_inodes += m.free_inodes;
}

disk_figures figures_of_usage(const report_format& o, const fs_usage& fsu) {
  disk_figures f;
  f.free_blocks = fsu.fsu_free_blocks;
  // An available count above the free count (a negative one included) means
  // none is available.
  f.available_blocks = fsu.fsu_avail_blocks > fsu.fsu_free_blocks ? 0 : fsu.fsu_avail_blocks;
  f.used_blocks = fsu.fsu_blocks - fsu.fsu_free_blocks;
  f.total_blocks = o.freespace_ignore_reserved ? f.used_blocks + f.available_blocks
                                               : fsu.fsu_blocks;
  f.free_bytes = f.available_blocks * fsu.fsu_blocksize;
  f.total_bytes = f.total_blocks * fsu.fsu_blocksize;
  f.used_units = f.used_blocks * fsu.fsu_blocksize / o.output_unit.bytes;
  f.free_units = f.free_bytes / o.output_unit.bytes;
  f.total_units = f.total_bytes / o.output_unit.bytes;
  f.total_inodes = fsu.fsu_files;
  f.free_inodes = fsu.fsu_free_files;
  return f;
}

disk_figures with_percentages(disk_figures f) {
  f.used_pct = calculate_percent(f.used_blocks, f.used_blocks + f.available_blocks);
  f.free_pct = 100 - f.used_pct;
  f.used_inodes_pct = calculate_percent(f.total_inodes - f.free_inodes, f.total_inodes);
  f.free_inodes_pct = 100 - f.used_inodes_pct;
  return f;
}

double calculate_percent(uint64_t value, uint64_t total) {
  // The largest value whose product with 10000 fits in 64 bits.
  constexpr uint64_t exact_limit = 1844674407370955;
  if (value <= exact_limit && total != 0) {
    uint64_t scaled = value * 10000;
    uint64_t q = scaled / total + (scaled % total != 0 ? 1 : 0);
    return static_cast<double>(q) / 100;
  }
  if (total == 0) return -1;
  double q = static_cast<double>(value) * 10000 / static_cast<double>(total);
  return std::ceil(q) / 100;
}

}  // namespace volprobe
