// SPDX-License-Identifier: GPL-3.0-or-later
// Measuring: the only place where the check run asks the system about the
// filesystems it checks. Measuring a record never ends the run; the run
// takes the outcomes in list order and ends at the first failure, so that
// the records may be measured in any order, or several at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "check/check.h"
#include "runtime/ordered_jobs.h"

namespace volprobe {

// A set of names that mount entries and records own (both live until the
// process ends): no copies. One flat table of views, so that adding a name
// allocates nothing and a set of ten thousand is one block, handed back
// whole when the set goes.
class borrowed_names {
 public:
  void add(std::string_view name) {
    if (2 * (size_ + 1) > slots_.size()) grow(size_ + 1);
    std::string_view& slot = slots_[find(name)];
    if (slot.data() != nullptr) return;
    slot = name.data() != nullptr ? name : std::string_view("");
    ++size_;
  }
  bool contains(std::string_view name) const {
    return !slots_.empty() && slots_[find(name)].data() != nullptr;
  }
  // Makes room for `n` names in all.
  void reserve(size_t n) {
    if (2 * n > slots_.size()) grow(n);
  }

 private:
  // The slot holding `name`, or the empty one where it would go.
  size_t find(std::string_view name) const {
    const size_t mask = slots_.size() - 1;
    for (size_t i = text_hash{}(name) & mask;; i = (i + 1) & mask)
      if (slots_[i].data() == nullptr || slots_[i] == name) return i;
  }
  // Rehashes into a table that holds `n` names at most half full.
  void grow(size_t n) {
    size_t size = 16;
    while (size < 2 * n) size *= 2;
    std::vector<std::string_view> old(size);
    old.swap(slots_);
    for (std::string_view name : old)
      if (name.data() != nullptr) slots_[find(name)] = name;
  }

  std::vector<std::string_view> slots_;  // a power of two of them; null: empty
  size_t size_ = 0;
};

// The run's progress through the path list as far as its skip rules need
// it: the mount points seen and the groups reported.
struct check_walk {
  borrowed_names seen_list;
  borrowed_names reported_groups;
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
  // Set when nothing was asked because an earlier run is stuck on the
  // filesystem (and a query timeout is in force): the seconds it has been.
  std::optional<std::int64_t> stuck_seconds;
};

// Stats the record's name and, when `scope` asks and the stat succeeded,
// queries the usage of its resolved entry's mount point; both are marked
// for the supervisor as queries on the filesystem of `filesystem` (the
// resolved entry when null), each thread in a slot of its own. Writes
// nothing shared: safe to call concurrently. `job` is the record's place in
// the list measured ahead plus one, on a worker thread (see
// supervisor::await_job); 0 otherwise.
measurement measure(const path_parameter& path, measure_scope scope, std::uint32_t job = 0,
                    const mount_entry* filesystem = nullptr);

// The scope a checked record is measured with: stat only for a record
// outside a group that is a remote filesystem under -l (probed under -L) or
// whose mount point is "none", stat and usage otherwise.
measure_scope scope_of(const check_options& o, const path_parameter& path);

// What the run will measure, decided without measuring by walking the list
// with the run's own skip rules.
struct measuring_plan {
  // The records measured, each once, in the order the run first takes
  // their outcomes.
  std::vector<const path_parameter*> records;
  // The step of each record in list order, when the walk decides them all:
  // without groups, the skip rules never depend on an outcome. Empty with
  // groups: the run walks the list itself.
  std::vector<check_step> steps;
};

// The plan for `o.paths`. A group is planned on the assumption that its
// first checked record has blocks (then its whole group is measured and its
// members' mount points are seen); when one has none, the run measures
// what it then needs itself.
measuring_plan plan_measuring(const check_options& o);

// Filesystems worth a worker thread: below this many, starting a thread
// costs more than it saves.
inline constexpr size_t parallel_measuring_from = 64;
// At most this many worker threads measure (besides the run's own thread):
// more gain hardly any time on ten thousand filesystems and cost processor
// time.
inline constexpr unsigned measuring_thread_cap = 5;

// The outcomes the run takes, by record: measured on first demand, unless
// measured ahead or put there before.
class measurements {
 public:
  // Measures `planned` ahead, in that order (a plan's records), from
  // worker threads when there are enough of them and processors for them;
  // otherwise each on the run's thread when it or a later planned record is
  // first taken. The options and records must outlive every worker.
  void measure_ahead(const check_options& o, std::vector<const path_parameter*> planned);
  // The outcome for `path` as the run takes it: prints the stat trace line
  // under -vvv, measures `path` with its scope when its outcome is not yet
  // known, and returns only when the stat succeeded; otherwise ends the run:
  // on a blocked filesystem through supervisor::end_blocked, on a failure
  // as stat_path does.
  const measurement& take(const check_options& o, const path_parameter& path);
  // Records an outcome measured elsewhere.
  void put(const path_parameter& path, const measurement& m) { known_[&path] = m; }
  // The worker threads measuring ahead.
  unsigned threads() const { return ahead_ ? ahead_->threads() : 0; }

 private:
  // The outcome of `path` when it is planned, once it is there; else null.
  const measurement* planned_outcome(const path_parameter& path);

  std::shared_ptr<const std::vector<const path_parameter*>> planned_;
  std::unique_ptr<ordered_results<measurement>> ahead_;
  size_t next_ = 0;  // the planned record the run is expected to take next
  // The planned records by address, with their positions: made when the run
  // first takes one out of turn (a group's carrier again, as a member).
  std::vector<std::pair<const path_parameter*, size_t>> by_record_;
  std::unordered_map<const path_parameter*, measurement> known_;
};

// Returns when the name of `path` can be stat'ed, or when nothing was asked
// because an earlier run is stuck on the filesystem (the run meets it again
// when it measures); otherwise ends the run CRITICAL with the "is not
// accessible" message. Prints the stat trace lines under -vvv. `filesystem`
// as for measure.
void stat_path(const check_options& o, const path_parameter& path,
               const mount_entry* filesystem = nullptr);

// Ends the run CRITICAL: "<name> is not accessible: <reason>", preceded by
// "DISK CRITICAL - " unless in human mode.
[[noreturn]] void die_not_accessible(const check_options& o, const std::string& name,
                                     int err);

}  // namespace volprobe
