// SPDX-License-Identifier: GPL-3.0-or-later
// The run's plan: the one place that applies the skip rules. From the
// options and the resolved path list it decides, for every record in list
// order, whether the run skips it (and why), only probes it, reports it
// alone or reports its group, which members a group sums, and which records
// are measured with what scope. The measuring and the report follow the
// plan; the mount points seen and the groups reported live here alone.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "check/measure.h"
#include "selection/selection.h"

namespace volprobe {

// What the run does with one record.
enum class step_action : std::uint8_t {
  skip,    // neither measured nor reported
  probe,   // measured (the run ends unless its stat succeeds), not reported
  report,  // measured, evaluated and reported on its own
  carry,   // measured; its group is summed over the members and reported
};

// Why a record is skipped or only probed.
enum class step_reason : std::uint8_t {
  none,
  group_reported,    // skip: a record of a group reported before
  mount_point_seen,  // skip: its mount point was taken before
  filtered,          // skip: left out by -l, -x, -X or -N outside a group,
                     // by -x in one
  remote_probed,     // probe: outside a group, remote under -L
  mount_point_none,  // probe: mounted at "none"
  no_blocks,         // probe: a group's first record, whose filesystem has no
                     // blocks; the group goes to its next record taken
};

// One step: what the run does with `record`, in 16 bytes, as a run has
// one for each of ten thousand mounts; the few groups carried keep their
// members in the plan beside the steps.
struct plan_step {
  const path_parameter* record;
  step_action action;
  step_reason reason;
  measure_scope scope;  // how it is measured, unless skipped
  // For carry: its place among the plan's carried groups.
  std::uint32_t carried = 0;
};
static_assert(sizeof(plan_step) <= 16);

// A member of a carried group: its record and its position in the list.
struct group_member {
  const path_parameter* record;
  std::uint32_t position;
};

// The members of one carried group in the plan's `members`: [first, +count).
struct carried_group {
  std::uint32_t first;
  std::uint32_t count;
};

// The steps of one run.
struct run_plan {
  std::vector<plan_step> steps;        // one per record, in list order
  std::vector<carried_group> carried;  // by carrying step, in list order
  std::vector<group_member> members;   // of every carried group, in list order
  std::vector<measure_order> measured; // each record once, in the order first taken

  // The members a step sums: none unless it carries its group.
  std::span<const group_member> members_of(const plan_step& step) const {
    if (step.action != step_action::carry) return {};
    const carried_group& g = carried[step.carried];
    return {members.data() + g.first, g.count};
  }
};

// Plans the run over the resolved `o.paths`, which must outlive it.
class run_planner {
 public:
  explicit run_planner(const selection_rules& o);

  const run_plan& plan() const { return plan_; }
  // The records to measure, handed over to the measuring: the plan keeps
  // no copy of them.
  std::vector<measure_order> take_measured() { return std::move(plan_.measured); }

  // The filesystem of the carrier at step `i` has no blocks: that record
  // reports nothing, the members' mount points stay unseen and the group
  // goes to its next record taken; the steps after `i` are planned again
  // (the records they measure beyond the first plan are measured when the
  // run takes them).
  void carrier_without_blocks(size_t i);

 private:
  struct walk;
  // Plans every step afresh.
  void make();
  // The step of `p` after the records walked so far.
  plan_step step_for(const path_parameter& p, walk& w);
  // Adds `p` to the records measured, a group's record once.
  void measure(walk& w, const path_parameter& p, measure_scope scope);

  const selection_rules& o_;
  // The members of each group in list order, as positions, by group name.
  std::unordered_map<std::string_view, std::vector<std::uint32_t>> groups_;
  std::unordered_set<const path_parameter*> without_blocks_;
  run_plan plan_;
};

}  // namespace volprobe
