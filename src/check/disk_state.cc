// SPDX-License-Identifier: GPL-3.0-or-later
// A group's sums and a disk's state.
#include "check/disk_state.h"

#include <cstdint>
#include <cstdio>

#include "runtime/status_messages.h"

namespace volprobe {

namespace {

// Takes one group member's outcome: its figures.
disk_figures take_member(const report_format& o, const path_parameter& member,
                         const take_outcome& take, uint64_t& blocksize) {
  // The outcome is held by reference, and by the contract of take_outcome its stat has succeeded,
  // so only the usage query is left to check before its numbers are summed.
  const measurement& m = take(member);
  if (m.usage_error != 0) die_not_accessible(o.human_output, member.name, m.usage_error);
  disk_figures f = figures_of_usage(o, m.usage);
  // The block count traced is the one the query gave, while free_units rests on the available
  // count that figures_of_usage sets to 0 when it exceeds the free count, so the two can disagree.
  if (o.trace)
    std::printf(
        "Group %s: adding %llu blocks sized %llu, (%s) used_units=%g free_units=%g "
        "total_units=%g fsu_blocksize=%llu mult=%llu\n",
        member.group->c_str(), static_cast<unsigned long long>(m.usage.fsu_avail_blocks),
        static_cast<unsigned long long>(m.usage.fsu_blocksize),
        member.best_match->mount_dir.data(), static_cast<double>(f.used_units),
        static_cast<double>(f.free_units), static_cast<double>(f.total_units),
        static_cast<unsigned long long>(m.usage.fsu_blocksize),
        static_cast<unsigned long long>(o.output_unit.bytes));
  // Handed back only for the running-total trace; the sums don't need it, as each member's units
  // were already worked out with its own block size.
  blocksize = m.usage.fsu_blocksize;
  return f;
}

void trace_group_total(const report_format& o, const path_parameter& carrier,
                       const disk_figures& sum, uint64_t blocksize) {
  std::printf(
      "Group %s now has: used_units=%g free_units=%g total_units=%g fsu_blocksize=%llu "
      "mult=%llu\n",
      carrier.group->c_str(), static_cast<double>(sum.used_units),
      static_cast<double>(sum.free_units), static_cast<double>(sum.total_units),
      static_cast<unsigned long long>(blocksize), static_cast<unsigned long long>(o.output_unit.bytes));
}

}  // namespace

disk_figures group_figures(const report_format& o, const path_parameter& carrier,
                           std::span<const group_member> members, size_t list_size,
                           const take_outcome& take) {
  // The percentages keep their initial values here, since add() leaves them out; with_percentages
  // derives them from the summed counts.
  disk_figures sum;
  uint64_t blocksize = 0;  // of the member taken last; 0 before any
  if (!o.trace) {
    for (const group_member& member : members)
      sum.add(take_member(o, *member.record, take, blocksize));
    return sum;
  }
  // The running total after each record of the list, a member or not.
  size_t position = 0;
  // Members must come in ascending position. With members at 1 and 3 in a list of 5, the loops
  // print a total for record 0 (all zero), add and print 1, repeat the total for 2, add and print
  // 3, then repeat it for 4: five lines, one per record.
  for (const group_member& member : members) {
    for (; position < member.position; ++position) trace_group_total(o, carrier, sum, blocksize);
    sum.add(take_member(o, *member.record, take, blocksize));
    trace_group_total(o, carrier, sum, blocksize);
    ++position;
  }
  for (; position < list_size; ++position) trace_group_total(o, carrier, sum, blocksize);
  return sum;
}

namespace {

// The figure that thresholds of `kind` judge.
double figure_for(const disk_figures& f, threshold_kind kind) {
  switch (kind) {
    case threshold_kind::freespace_units: return static_cast<double>(f.free_units);
    case threshold_kind::freespace_percent: return f.free_pct;
    case threshold_kind::usedspace_units: return static_cast<double>(f.used_units);
    case threshold_kind::usedspace_percent: return f.used_pct;
    case threshold_kind::usedinodes_percent: return f.used_inodes_pct;
    case threshold_kind::freeinodes_percent: return f.free_inodes_pct;
  }
  // Reached only by a value that no case names.
  return 0;
}

// The -vvv line of each kind's result, by kind.
constexpr const char* result_trace[threshold_kind_count] = {
    "Freespace_units result=%d\n",   "Freespace%% result=%d\n",
    "Usedspace_units result=%d\n",   "Usedspace_percent result=%d\n",
    "Usedinodes_percent result=%d\n", "Freeinodes_percent result=%d\n",
};

}  // namespace

plugin_state evaluate_disk(const report_format& o, const threshold_set& limits,
                           const disk_figures& f) {
  plugin_state results[threshold_kind_count];
  for (threshold_kind k : all_threshold_kinds) {
    // The kind's numeric value indexes both results and result_trace, so the order of the
    // enumerators and of the trace texts must agree.
    const size_t i = static_cast<size_t>(k);
    results[i] = limits.state_of(k, figure_for(f, k), o.output_unit.bytes);
    if (o.trace) std::printf(result_trace[i], results[i]);
  }
  // The two kinds of each quantity combined, then the worst quantity.
  auto combine = o.combined_thresholds ? milder_state : worse_state;
  plugin_state disk_state = STATE_OK;
  // Relies on the two kinds of a quantity being neighbours, at 0 and 1, 2 and 3, 4 and 5. If free
  // units give CRITICAL and free percent OK, the pair counts as OK under combined thresholds and
  // as CRITICAL otherwise; the worst pair then decides.
  for (size_t i = 0; i < threshold_kind_count; i += 2)
    disk_state = worse_state(disk_state, combine(results[i], results[i + 1]));
  return disk_state;
}

}  // namespace volprobe
