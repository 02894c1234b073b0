// SPDX-License-Identifier: GPL-3.0-or-later
// A disk's figures and state as the run takes them: a group's sums over
// its members' outcomes, and the state the six kinds of threshold give.
#pragma once

#include <cstddef>
#include <functional>
#include <span>

#include "check/figures.h"
#include "check/report_format.h"
#include "check/measure.h"
#include "check/plan.h"
#include "selection/thresholds.h"

namespace volprobe {

// A record's outcome as the run takes it (measurements::take): returns only
// when its stat succeeded.
using take_outcome = std::function<const measurement&(const path_parameter& record)>;

// The sums over the carrier's group (no percentages), each member's outcome
// taken in list order; ends the run at a member whose usage query failed.
// Under -vvv traces each member, and the running total after every record
// of the list (`list_size` of them; members at their positions).
disk_figures group_figures(const report_format& o, const path_parameter& carrier,
                           std::span<const group_member> members, size_t list_size,
                           const take_outcome& take);

// The disk's state from the thresholds of every kind: the two kinds of each
// quantity combined with milder_state under --combined-thresholds,
// worse_state otherwise; each kind's result traced under -vvv.
plugin_state evaluate_disk(const report_format& o, const threshold_set& limits,
                           const disk_figures& f);

}  // namespace volprobe
