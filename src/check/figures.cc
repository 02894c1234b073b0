// SPDX-License-Identifier: GPL-3.0-or-later
// Usage figures: the accessibility probe, the figures of one filesystem, the
// sums of a group and the percentages.
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "check/check_internal.h"
#include "runtime/i18n.h"
#include "supervisor/supervisor.h"

namespace volprobe {

namespace {

// The figures a group sums over its members.
struct group_sum {
  uint64_t total_blocks = 0, available_blocks = 0, free_blocks = 0, used_blocks = 0;
  uint64_t used_units = 0, free_units = 0, total_units = 0;
  uint64_t total_inodes = 0, free_inodes = 0;
  uint64_t last_blocksize = 0;  // of the member measured last; 0 before any

  void add(const path_parameter& m) {
    total_blocks += m.total_blocks;
    available_blocks += m.available_blocks;
    free_blocks += m.free_blocks;
    used_blocks += m.used_blocks;
    used_units += m.used_units;
    free_units += m.free_units;
    total_units += m.total_units;
    total_inodes += m.total_inodes;
    free_inodes += m.free_inodes;
  }

  void store(path_parameter& carrier) const {
    carrier.total_blocks = total_blocks;
    carrier.available_blocks = available_blocks;
    carrier.free_blocks = free_blocks;
    carrier.used_blocks = used_blocks;
    carrier.used_units = used_units;
    carrier.free_units = free_units;
    carrier.total_units = total_units;
    carrier.total_inodes = total_inodes;
    carrier.free_inodes = free_inodes;
  }
};

bool same_group(const path_parameter& a, const path_parameter& carrier) {
  return a.group && *a.group == *carrier.group;
}

// Probes, measures and adds one group member.
void add_member(check_settings& s, path_parameter& member, group_sum& sum) {
  stat_path(s, member);
  const mount_entry& entry = *member.best_match;
  fs_usage fsu;
  int failed;
  {
    query_mark mark(&entry, member.name);
    failed = get_fs_usage(entry.mount_dir.c_str(), entry.device.c_str(), fsu);
  }
  if (failed != 0) die_not_accessible(s, member.name, errno);
  get_path_stats(s, member, fsu);
  if (s.verbose > 2)
    std::printf(
        "Group %s: adding %llu blocks sized %llu, (%s) used_units=%g free_units=%g "
        "total_units=%g fsu_blocksize=%llu mult=%llu\n",
        member.group->c_str(), static_cast<unsigned long long>(fsu.fsu_avail_blocks),
        static_cast<unsigned long long>(fsu.fsu_blocksize), entry.mount_dir.c_str(),
        static_cast<double>(member.used_units), static_cast<double>(member.free_units),
        static_cast<double>(member.total_units),
        static_cast<unsigned long long>(fsu.fsu_blocksize),
        static_cast<unsigned long long>(s.mult));
  sum.add(member);
  sum.last_blocksize = fsu.fsu_blocksize;
}

void trace_group_total(const check_settings& s, const path_parameter& carrier,
                       const group_sum& sum) {
  std::printf(
      "Group %s now has: used_units=%g free_units=%g total_units=%g fsu_blocksize=%llu "
      "mult=%llu\n",
      carrier.group->c_str(), static_cast<double>(sum.used_units),
      static_cast<double>(sum.free_units), static_cast<double>(sum.total_units),
      static_cast<unsigned long long>(sum.last_blocksize),
      static_cast<unsigned long long>(s.mult));
}

void get_group_stats(check_settings& s, path_parameter& carrier, const group_index* groups) {
  group_sum sum;
  if (groups && s.verbose <= 2) {
    for (path_parameter* member : groups->at(*carrier.group)) add_member(s, *member, sum);
  } else {
    // The walk over the whole list, with the running total after each entry.
    for (path_parameter& entry : s.paths) {
      if (same_group(entry, carrier)) add_member(s, entry, sum);
      if (s.verbose > 2) trace_group_total(s, carrier, sum);
    }
  }
  sum.store(carrier);
  carrier.best_match->device = *carrier.group;
  carrier.best_match->mount_dir = *carrier.group;
}

}  // namespace

group_index build_group_index(path_list& paths) {
  group_index index;
  for (path_parameter& p : paths)
    if (p.group) index[*p.group].push_back(&p);
  return index;
}

[[noreturn]] void die_not_accessible(const check_settings& s, const std::string& name,
                                     int err) {
  if (!s.human_output) std::printf("DISK %s - ", _("CRITICAL"));
  die(STATE_CRITICAL, _("%s %s: %s\n"), name.c_str(), _("is not accessible"),
      std::strerror(err));
}

query_mark::query_mark(const mount_entry* entry, const std::string& path) {
  if (entry == nullptr) return;
  supervisor::begin_query({entry->device, entry->mount_dir, entry->fs_type, path});
  marked_ = true;
}

query_mark::~query_mark() {
  if (marked_) supervisor::end_query();
}

void stat_path(const check_settings& s, const path_parameter& path) {
  if (s.verbose > 2) std::printf("calling stat on %s\n", path.name.c_str());
  struct stat stat_buf;
  int failed;
  {
    query_mark mark(path.best_match, path.name);
    failed = stat(path.name.c_str(), &stat_buf);
  }
  if (failed == 0) return;
  int err = errno;
  if (s.verbose > 2) std::printf("stat failed on %s\n", path.name.c_str());
  die_not_accessible(s, path.name, err);
}

void get_path_stats(check_settings& s, path_parameter& path, const fs_usage& fsu) {
  path.free_blocks = fsu.fsu_free_blocks;
  // An available count above the free count (a negative one included) means
  // none is available.
  path.available_blocks =
      fsu.fsu_avail_blocks > fsu.fsu_free_blocks ? 0 : fsu.fsu_avail_blocks;
  path.used_blocks = fsu.fsu_blocks - fsu.fsu_free_blocks;
  path.total_blocks = s.freespace_ignore_reserved ? path.used_blocks + path.available_blocks
                                                  : fsu.fsu_blocks;
  path.used_units = path.used_blocks * fsu.fsu_blocksize / s.mult;
  path.free_units = path.available_blocks * fsu.fsu_blocksize / s.mult;
  path.total_units = path.total_blocks * fsu.fsu_blocksize / s.mult;
  path.total_inodes = fsu.fsu_files;
  path.free_inodes = fsu.fsu_free_files;
  mp_add_name(s.seen_list, path.best_match->mount_dir);
}

void get_stats(check_settings& s, path_parameter& path, const fs_usage& fsu,
               const group_index* groups) {
  if (path.group)
    get_group_stats(s, path, groups);
  else
    get_path_stats(s, path, fsu);
  path.used_pct = calculate_percent(path.used_blocks, path.used_blocks + path.available_blocks);
  path.free_pct = 100 - path.used_pct;
  path.used_inodes_pct =
      calculate_percent(path.total_inodes - path.free_inodes, path.total_inodes);
  path.free_inodes_pct = 100 - path.used_inodes_pct;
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
