// SPDX-License-Identifier: GPL-3.0-or-later
// Measuring: the only place where the check run asks the system about the
// filesystems it checks. Measuring a record never ends the run; the run
// takes the outcomes in list order and ends at the first failure, so that
// the records may be measured in any order, or several at once. Under
// --keep-going the run asks nothing on its own thread and waits for each
// outcome a limited time, and for none beyond its own timeout less a
// margin: a failure or a filesystem that does not answer is an outcome like
// any other, and the run always has its status line to print in time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "check/report_format.h"
#include "fsinfo/fsinfo.h"
#include "selection/path_list.h"
#include "selection/selection.h"
#include "runtime/ordered_jobs.h"
#include "runtime/runtime.h"
#include "runtime/status_messages.h"

namespace volprobe {

// What is asked about a record: whether its name can be stat'ed, and then
// the usage of the filesystem mounted at its entry's mount point.
enum class measure_scope : std::uint8_t { stat_only, stat_and_usage };

// The outcome of measuring one record: 72 bytes, as a run keeps one for
// each of ten thousand mounts. The small fields share the usage's last
// word, which its read-only flag leaves mostly free ([[no_unique_address]]
// lets them); what stands in for an answer that did not come is one kind
// with its seconds, as no outcome has two of them.
struct measurement {
  // Why no answer came.
  enum class missing_answer : std::uint8_t {
    none,        // answered (or not asked by scope)
    stuck,       // not asked: an earlier run is stuck on the filesystem (and
                 // a query timeout is in force), for `seconds`
    unanswered,  // under --keep-going: no answer within `seconds`
    not_asked,   // not asked, for `not_asked_why` (and no stuck run holds it)
  };

  [[no_unique_address]] fs_usage usage;  // the usage when queried and successful
  bool usage_queried = false;
  missing_answer missing = missing_answer::none;
  not_checked not_asked_why = not_checked::no_worker;
  std::int32_t seconds = 0;
  int stat_error = 0;     // errno of the stat; 0 when it succeeded
  int usage_error = 0;    // errno of the usage query; 0 when it succeeded

  std::optional<std::int32_t> stuck_seconds() const { return seconds_if(missing_answer::stuck); }
  std::optional<std::int32_t> unanswered_seconds() const {
    return seconds_if(missing_answer::unanswered);
  }
  std::optional<not_checked> not_asked() const {
    return missing == missing_answer::not_asked ? std::optional(not_asked_why) : std::nullopt;
  }
  void set_missing(missing_answer why, std::int32_t for_seconds) {
    missing = why;
    seconds = for_seconds;
  }
  void set_not_asked(not_checked why) {
    missing = missing_answer::not_asked;
    not_asked_why = why;
  }

 private:
  std::optional<std::int32_t> seconds_if(missing_answer why) const {
    return missing == why ? std::optional(seconds) : std::nullopt;
  }
};
static_assert(sizeof(measurement) == 72, "the small fields fit beside the usage");

// Why an outcome gives no figures, under --keep-going: the state it counts
// with and the reason after the record's name ("is not accessible: ...",
// "is not responding: ..."), in the current locale.
struct query_failure {
  plugin_state state;
  std::string reason;
};

// The failure of `m` (a failed stat or usage query: CRITICAL; no answer:
// the timeout state; nothing asked: UNKNOWN), or nothing when it has
// figures to give.
std::optional<query_failure> failure_of(const measurement& m);

// The thread that measures: on a worker thread, the job the supervisor
// knows the record by (its place in the list measured ahead plus one, see
// supervisor::await_job); 0 on the run's own thread.
struct measuring_thread {
  std::uint32_t job = 0;
};

// Stats the record's name and, when `scope` asks and the stat succeeded,
// queries the usage of its resolved entry's mount point; both are marked
// for the supervisor as queries on the filesystem of `filesystem` (the
// resolved entry when null), of thread `by`. Writes nothing shared: safe to
// call concurrently.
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
// Under --keep-going, the worker threads beyond those: as many filesystems
// that do not answer are waited for side by side from the start. One pool
// of workers serves the run's -p probes and its records alike; a worker
// held by a query is replaced while jobs wait, up to the slots of the
// record free for the run (each query in progress takes one, see
// supervisor::query_slots).
inline constexpr unsigned kept_spare_threads = 4;
// Under --keep-going, the run stops waiting for queries this long before
// its timeout, to print what it has.
inline constexpr std::int64_t kept_margin_ns = 500'000'000;

// Nanoseconds from now until the run's timeout (counted from its start)
// less that margin: what the run may still spend waiting.
std::int64_t run_ns_left();

// The outcomes the run takes, by record: measured on first demand, unless
// measured ahead.
class measurements {
 public:
  // Measures `planned` ahead, in that order (the plan's), from
  // worker threads when there are enough of them and processors for them;
  // otherwise each on the run's thread when it or a later planned record is
  // first taken. The options and records must outlive every worker.
  // With `limit_seconds` (--keep-going), every record is measured on a
  // worker thread and waited for at most that long from when its query
  // began; ends the run UNKNOWN when no worker thread can be started.
  void measure_ahead(std::vector<measure_order> planned, int limit_seconds = 0);
  // The outcome for `path` as the run takes it: prints the stat trace line
  // under -vvv, measures `path` with `scope` when its outcome is not yet
  // known, and returns only when the stat succeeded; otherwise ends the run:
  // on a blocked filesystem through supervisor::end_not_responding, on a failure
  // as stat_path does. Under --keep-going it returns every outcome, a
  // failure's and an unanswered one's too (see failure_of).
  const measurement& take(const report_format& o, const path_parameter& path,
                          measure_scope scope);

 private:
  // The place of `path` among the planned records, or nothing.
  std::optional<size_t> planned_index(const path_parameter& path);
  // The outcome of `path` when it is planned, once it is there; else null.
  const measurement* planned_outcome(const path_parameter& path);
  // take under --keep-going.
  const measurement& take_bounded(const report_format& o, const path_parameter& path,
                                  measure_scope scope);

  std::shared_ptr<const std::vector<measure_order>> planned_;
  std::unique_ptr<ordered_results<measurement>> ahead_;
  // Under --keep-going: the number of the first planned record among the
  // jobs of the run's workers, and how long an outcome is waited for.
  size_t first_kept_ = 0;
  int limit_seconds_ = 0;
  size_t next_ = 0;  // the planned record the run is expected to take next
  // The planned records by address, with their positions: made when the run
  // first takes one out of turn (a group's carrier again, as a member).
  std::vector<std::pair<const path_parameter*, size_t>> by_record_;
  std::unordered_map<const path_parameter*, measurement> known_;
};

// Under --keep-going: asks the stat of every -p path of the command line on
// the run's workers, side by side, ahead of the probes that take the
// outcomes in command-line order (stat_path), so that paths that never
// answer cost one query limit together rather than one each. Ends the run
// UNKNOWN when no thread can be started to ask.
void probe_ahead(std::span<const probe_target> targets);

// Returns when the name of `path` can be stat'ed, or when nothing was asked
// because an earlier run is stuck on the filesystem (the run meets it again
// when it measures); otherwise ends the run CRITICAL with the "is not
// accessible" message. Prints the stat trace lines under `trace`. `filesystem`
// as for measure. With `limit_seconds` (--keep-going) it returns after at
// most that long, with the errno of a failed stat (0 otherwise), for the
// run to report; a filesystem that gave no answer is not asked again in
// this run; a probe of the name asked ahead is taken from there. It ends
// the run UNKNOWN when no thread can be started to ask. With `missing_ok`
// (--ignore-missing) a name that is not there returns ENOENT, for the
// selection to leave out.
int stat_path(const report_format& o, bool trace, const path_parameter& path,
              const mount_entry* filesystem = nullptr, int limit_seconds = 0,
              bool missing_ok = false);

}  // namespace volprobe
