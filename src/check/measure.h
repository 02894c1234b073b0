// SPDX-License-Identifier: GPL-3.0-or-later
// Measuring: the only place where the check run asks the system about the
// filesystems it checks. Measuring a record never ends the run; the run
// takes the outcomes in list order and ends at the first failure, so that
// the records may be measured in any order, or several at once.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "check/check.h"

namespace volprobe {

// The run's progress through the path list as far as its skip rules need
// it: the mount points seen and the groups reported.
struct check_walk {
  // Views of the mount points of entries, which never change.
  std::unordered_set<std::string_view> seen_dirs;
  name_list reported_groups;
};

// What the run does with one record by the skip rules alone.
enum class check_step {
  skip,        // a later member of a reported group, or a mount point seen
  leave_out,   // outside a group and left out by -l, -x, -X or -N
  probe_only,  // outside a group, remote under -L: stat only, then left out
  check,       // measured, evaluated and reported
};

// The step for `path` (resolved) after the records walked so far; marks its
// mount point seen unless it is skipped.
check_step next_step(const check_options& o, const path_parameter& path, check_walk& walk);

// The members of each group in list order, by group name.
using group_index = std::unordered_map<std::string_view, std::vector<const path_parameter*>>;

// Collects the members of every group of `paths`.
group_index build_group_index(const path_list& paths);

// What is asked about a record: whether its name can be stat'ed, and then
// the usage of the filesystem mounted at its entry's mount point.
enum class measure_scope { stat_only, stat_and_usage };

// The outcome of measuring one record.
struct measurement {
  int stat_error = 0;     // errno of the stat; 0 when it succeeded
  int usage_error = 0;    // errno of the usage query; 0 when it succeeded
  bool usage_queried = false;
  fs_usage usage;         // the usage when queried and successful
};

// Stats the record's name and, when `scope` asks and the stat succeeded,
// queries the usage of its resolved entry's mount point. Writes nothing
// shared: safe to call concurrently for different records.
measurement measure(const path_parameter& path, measure_scope scope);

// The scope a checked record is measured with: stat only for a record
// outside a group that is a remote filesystem under -l (probed under -L) or
// whose mount point is "none", stat and usage otherwise.
measure_scope scope_of(const check_options& o, const path_parameter& path);

// The records of `o.paths` that the run measures, each once, in the order
// the run first takes their outcomes.
// Decided without measuring by walking the list with the run's own skip
// rules, on the assumption that the first checked record of a group has
// blocks (then its whole group is measured and its members' mount points
// are seen); when one has none, the run measures what it then needs itself.
std::vector<const path_parameter*> records_to_measure(const check_options& o);

// The outcomes the run takes, by record: measured on first demand, unless
// put there before.
class measurements {
 public:
  // The outcome for `path` as the run takes it: prints the stat trace line
  // under -vvv, measures `path` with its scope when its outcome is not yet
  // known, and returns only when the stat succeeded; otherwise ends the run
  // as stat_path does. The outcome stays valid until the next take, or, for
  // a group member (which is taken again), for good.
  const measurement& take(const check_options& o, const path_parameter& path);
  // Records an outcome measured elsewhere.
  void put(const path_parameter& path, const measurement& m) { known_[&path] = m; }

 private:
  std::unordered_map<const path_parameter*, measurement> known_;
  measurement last_;  // the outcome of a record outside a group, taken once
};

// Returns only when the name of `path` can be stat'ed; otherwise ends the
// run CRITICAL with the "is not accessible" message. Prints the stat trace
// lines under -vvv.
void stat_path(const check_options& o, const path_parameter& path);

// Ends the run CRITICAL: "<name> is not accessible: <reason>", preceded by
// "DISK CRITICAL - " unless in human mode.
[[noreturn]] void die_not_accessible(const check_options& o, const std::string& name,
                                     int err);

}  // namespace volprobe
