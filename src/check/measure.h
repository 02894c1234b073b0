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
#include <vector>

#include "check/format.h"
#include "fsinfo/fsinfo.h"
#include "selection/path_list.h"
#include "runtime/ordered_jobs.h"

namespace volprobe {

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

// The thread that measures: on a worker thread, the job the supervisor
// knows the record by (its place in the list measured ahead plus one, see
// supervisor::await_job) and the thread's slot in the pool; 0 and 0 on the
// run's own thread.
struct measuring_thread {
  std::uint32_t job = 0;
  std::uint32_t slot = 0;
};

// Stats the record's name and, when `scope` asks and the stat succeeded,
// queries the usage of its resolved entry's mount point; both are marked
// for the supervisor as queries on the filesystem of `filesystem` (the
// resolved entry when null), in the slot of thread `by`. Writes nothing
// shared: safe to call concurrently, each thread with its own slot.
measurement measure(const path_parameter& path, measure_scope scope, measuring_thread by = {},
                    const mount_entry* filesystem = nullptr);

// A record to measure, and what to ask about it.
struct measure_order {
  const path_parameter* record;
  measure_scope scope;
};

// Filesystems worth a worker thread: below this many, starting a thread
// costs more than it saves.
inline constexpr size_t parallel_measuring_from = 64;
// At most this many worker threads measure (besides the run's own thread):
// more gain hardly any time on ten thousand filesystems and cost processor
// time.
inline constexpr unsigned measuring_thread_cap = 5;

// The outcomes the run takes, by record: measured on first demand, unless
// measured ahead.
class measurements {
 public:
  // Measures `planned` ahead, in that order (the plan's), from
  // worker threads when there are enough of them and processors for them;
  // otherwise each on the run's thread when it or a later planned record is
  // first taken. The options and records must outlive every worker.
  void measure_ahead(std::vector<measure_order> planned);
  // The outcome for `path` as the run takes it: prints the stat trace line
  // under -vvv, measures `path` with `scope` when its outcome is not yet
  // known, and returns only when the stat succeeded; otherwise ends the run:
  // on a blocked filesystem through supervisor::end_blocked, on a failure
  // as stat_path does.
  const measurement& take(const report_format& o, const path_parameter& path,
                          measure_scope scope);

 private:
  // The outcome of `path` when it is planned, once it is there; else null.
  const measurement* planned_outcome(const path_parameter& path);

  std::shared_ptr<const std::vector<measure_order>> planned_;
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
void stat_path(const report_format& o, const path_parameter& path,
               const mount_entry* filesystem = nullptr);

// Ends the run CRITICAL: "<name> is not accessible: <reason>", preceded by
// "DISK CRITICAL - " unless in human mode.
[[noreturn]] void die_not_accessible(const report_format& o, const std::string& name,
                                     int err);

}  // namespace volprobe
