// SPDX-License-Identifier: GPL-3.0-or-later
// Measuring the checked filesystems, ahead on worker threads or when the
// run takes an outcome.
#include "check/measure.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>

#include "runtime/bounded_jobs.h"
#include "runtime/i18n.h"
#include "runtime/status_messages.h"
#include "supervisor/supervisor.h"

namespace volprobe {

namespace {

// A mount point that a probe asked under --keep-going without an answer,
// and the seconds it was given: the run asks it no more.
struct unanswered_mount {
  std::string mount_dir;
  int seconds;
};

// Added on the run's thread while the options are read, looked up by every
// measuring thread: under the lock, once there are any. Never torn down, as
// the measuring threads may outlive the run's return.
struct unanswered_probes {
  std::mutex lock;
  std::vector<unanswered_mount> mounts;
  std::atomic<bool> any{false};
};

unanswered_probes& unanswered() {
  static auto* probes = new unanswered_probes;
  return *probes;
}

void note_unanswered(std::string_view mount_dir, int seconds) {
  unanswered_probes& u = unanswered();
  std::lock_guard<std::mutex> guard(u.lock);
  u.mounts.push_back({std::string(mount_dir), seconds});
  u.any.store(true, std::memory_order_release);
}

// The seconds given to a probe of `entry` that did not answer; nothing when
// no probe was left without an answer there.
std::optional<int> probe_unanswered(const mount_entry* entry) {
  unanswered_probes& u = unanswered();
  if (entry == nullptr || !u.any.load(std::memory_order_acquire)) return std::nullopt;
  std::lock_guard<std::mutex> guard(u.lock);
  for (const unanswered_mount& m : u.mounts)
    if (m.mount_dir == entry->mount_dir) return m.seconds;
  return std::nullopt;
}

// Every thread that measures finds a slot to mark its query in: the run's
// own, the workers measuring ahead, or those of --keep-going.
static_assert(measuring_thread_cap < supervisor::query_slots);
static_assert(kept_spare_threads + measuring_thread_cap < supervisor::query_slots);

// Why a query that could not be marked was not asked; nothing when it was
// marked.
std::optional<not_checked> unmarked_reason(supervisor::unasked_query why) {
  switch (why) {
    case supervisor::unasked_query::none: return std::nullopt;
    case supervisor::unasked_query::no_free_slot: return not_checked::no_free_slot;
    case supervisor::unasked_query::record_lost: return not_checked::record_lost;
  }
  return std::nullopt;
}

// Marks the queries on one filesystem for the supervisor while it lives.
class query_mark {
 public:
  query_mark(const mount_entry* entry, std::string_view path, measuring_thread by)
      : marked_(entry != nullptr) {
    if (marked_)
      begun_ = supervisor::begin_query(
          {entry->device, entry->mount_dir, entry->fs_type, path, by.job, entry->device_id()});
  }
  ~query_mark() {
    if (marked_) supervisor::end_query();
  }
  query_mark(const query_mark&) = delete;
  query_mark& operator=(const query_mark&) = delete;

  // Whether the query may be made, and if not, why.
  const supervisor::query_begun& begun() const { return begun_; }

 private:
  bool marked_;
  supervisor::query_begun begun_;
};

}  // namespace

measurement measure(const path_parameter& path, measure_scope scope, measuring_thread by,
                    const mount_entry* filesystem) {
  measurement m;
  const mount_entry* asked = filesystem ? filesystem : path.best_match;
  if (const std::optional<int> seconds = probe_unanswered(asked)) {
    m.set_missing(measurement::missing_answer::unanswered, *seconds);
    return m;
  }
  query_mark mark(asked, path.name, by);
  if (!mark.begun().may_ask()) {
    // A stuck run, when there is one, is what the run reports.
    if (const std::optional<std::int64_t> blocked = mark.begun().blocked_seconds)
      m.set_missing(measurement::missing_answer::stuck,
                    static_cast<std::int32_t>(std::clamp<std::int64_t>(
                        *blocked, 0, std::numeric_limits<std::int32_t>::max())));
    else if (const std::optional<not_checked> why = unmarked_reason(mark.begun().unasked))
      m.set_not_asked(*why);
    return m;
  }
  struct stat stat_buf;
  if (stat(path.name.data(), &stat_buf) != 0) {
    m.stat_error = errno;
    return m;
  }
  if (scope == measure_scope::stat_only) return m;
  m.usage_queried = true;
  const mount_entry& entry = *path.best_match;
  if (get_fs_usage(entry.mount_dir.data(), m.usage) != 0)
    m.usage_error = errno;
  return m;
}

namespace {

void trace_stat_call(bool trace, const path_parameter& path) {
  if (trace) std::printf("calling stat on %s\n", path.name.data());
}

// Ends the run when the record's stat did not succeed: no answer because an
// earlier run is stuck on its filesystem, not asked, or a failure; a
// failure is traced under `trace`.
void take_stat_outcome(const report_format& o, bool trace, const path_parameter& path,
                       const measurement& m) {
  if (const auto seconds = m.stuck_seconds()) supervisor::end_not_responding(path.name, *seconds);
  if (const auto why = m.not_asked()) die_not_checked(o.human_output, path.name, *why);
  const int err = m.stat_error;
  if (err == 0) return;
  if (trace) std::printf("stat failed on %s\n", path.name.data());
  die_not_accessible(o.human_output, path.name, err);
}

// The job that the supervisor knows planned record `index` by.
std::uint32_t job_of(size_t index) { return static_cast<std::uint32_t>(index + 1); }

constexpr std::int64_t ns_per_second = 1'000'000'000;

// Under --keep-going: when the run stops waiting for queries, its timeout
// (counted from its start) less the margin.
bounded_jobs::clock::time_point kept_cut() {
  return bounded_jobs::clock::now() + std::chrono::nanoseconds(run_ns_left());
}

// What a worker asks under --keep-going: a record (a -p probe's among
// them), how much, marked on which filesystem (the record's entry when
// null) and as which job (see measuring_thread).
struct kept_order {
  const path_parameter* record;
  measure_scope scope;
  const mount_entry* filesystem;
  std::uint32_t job;
};

using kept_results = bounded_results<kept_order, measurement>;

// The workers of --keep-going, as many as the record has slots free for
// the run but the one its own thread may take; at least one.
unsigned worker_slots() {
  const unsigned free = supervisor::free_slots();
  return free > 1 ? free - 1 : 1;
}

// The workers of a run under --keep-going: one pool for the -p probes and
// the records measured, so that all are asked side by side on the slots
// the record has for the run. Made at first use and never torn down, as
// the workers may outlive the run's return.
kept_results& kept_pool() {
  static kept_results* pool = [] {
    return new kept_results(worker_slots(), [](const kept_order& order, unsigned) {
      return measure(*order.record, order.scope, {order.job}, order.filesystem);
    });
  }();
  return *pool;
}

// Adds `orders` to the pool, kept with `threads` free workers; returns the
// first one's job number there. Ends the run UNKNOWN when no worker thread
// could be started: no query is made on the run's own thread.
size_t add_kept(std::vector<kept_order> orders, unsigned threads) {
  kept_results& pool = kept_pool();
  const size_t first = pool.add(std::move(orders), threads);
  const bounded_jobs& jobs = pool.jobs();
  if (jobs.started() == 0 && jobs.start_error() != 0)
    die_refused(N_("No thread could be started to ask the filesystems with --keep-going"),
                error_text(jobs.start_error()));
  return first;
}

// The outcome of job `i` of the pool, waited for `limit_seconds` from when
// its query began and no longer than the run's time: what the worker gave,
// or what stands in for it.
measurement kept_outcome(size_t i, int limit_seconds) {
  kept_results& pool = kept_pool();
  const job_wait w = pool.wait(i, limit_seconds * ns_per_second, kept_cut());
  if (w.outcome == job_wait::done) return pool.result(i);
  measurement m;
  if (w.outcome == job_wait::written_off)
    m.set_missing(measurement::missing_answer::unanswered,
                  static_cast<std::int32_t>(w.ran_ns / ns_per_second));
  else
    m.set_not_asked(not_checked::no_worker);
  supervisor::note_gave_up();
  return m;
}

// Measures `path` on a worker, waiting as kept_outcome.
measurement measure_bounded(const path_parameter& path, measure_scope scope,
                            const mount_entry* filesystem, int limit_seconds) {
  return kept_outcome(add_kept({{&path, scope, filesystem, 0}}, 1), limit_seconds);
}

// The -p probes asked ahead: records of their own (read by the workers,
// never torn down), and for each the pool's job and whether a probe took it.
struct probe_ahead_jobs {
  std::deque<std::string> names;  // the records' names
  std::deque<path_parameter> records;
  struct job {
    size_t number;
    bool taken;
  };
  std::vector<job> jobs;  // by record
};

probe_ahead_jobs& probes_ahead() {
  static auto* probes = new probe_ahead_jobs;
  return *probes;
}

// The pool's job that asked ahead for the stat of `name`, taken now; nothing
// when none is left.
std::optional<size_t> take_probe_ahead(std::string_view name) {
  probe_ahead_jobs& ahead = probes_ahead();
  for (size_t i = 0; i < ahead.jobs.size(); ++i)
    if (!ahead.jobs[i].taken && ahead.records[i].name == name) {
      ahead.jobs[i].taken = true;
      return ahead.jobs[i].number;
    }
  return std::nullopt;
}

void trace_stat_failure(bool trace, const path_parameter& path, const measurement& m) {
  if (m.stat_error != 0 && trace) std::printf("stat failed on %s\n", path.name.data());
}

}  // namespace

std::optional<query_failure> failure_of(const measurement& m) {
  auto not_responding = [](no_answer how, std::int64_t seconds) {
    return query_failure{static_cast<plugin_state>(supervisor::settings_in_force().state),
                         not_responding_reason(how, seconds)};
  };
  if (const auto seconds = m.stuck_seconds()) return not_responding(no_answer::since, *seconds);
  if (const auto seconds = m.unanswered_seconds())
    return not_responding(no_answer::within, *seconds);
  if (const auto why = m.not_asked())
    return query_failure{STATE_UNKNOWN, not_checked_reason(*why)};
  const int err = m.stat_error != 0 ? m.stat_error : m.usage_error;
  if (err == 0) return std::nullopt;
  return query_failure{STATE_CRITICAL, not_accessible_reason(err)};
}

void measurements::measure_ahead(std::vector<measure_order> planned, int limit_seconds) {
  planned_ = std::make_shared<const std::vector<measure_order>>(std::move(planned));
  limit_seconds_ = limit_seconds;
  next_ = 0;
  by_record_.clear();
  unsigned threads = worker_threads_for(planned_->size(), available_processors(),
                                        parallel_measuring_from, measuring_thread_cap);
  if (limit_seconds > 0) {
    std::vector<kept_order> orders;
    orders.reserve(planned_->size());
    for (size_t i = 0; i < planned_->size(); ++i)
      orders.push_back({(*planned_)[i].record, (*planned_)[i].scope, nullptr, job_of(i)});
    first_kept_ = add_kept(std::move(orders), std::max(threads, 1u) + kept_spare_threads);
    return;
  }
  // The caller takes jobs too, as worker 0.
  ahead_ = std::make_unique<ordered_results<measurement>>(
      planned_->size(), threads,
      [orders = planned_](size_t i, unsigned) {
        const measure_order& order = (*orders)[i];
        return measure(*order.record, order.scope, {job_of(i)});
      },
      [](size_t i, bool asleep) { supervisor::await_job(asleep ? job_of(i) : 0); },
      // The run ends at a failure (in most cases): the workers ask no other
      // filesystem after one, and the run measures what it still needs.
      [](const measurement& m) {
        return m.stat_error != 0 || m.usage_error != 0 || m.stuck_seconds() || m.not_asked();
      });
}

std::optional<size_t> measurements::planned_index(const path_parameter& path) {
  if (!planned_) return std::nullopt;
  const std::vector<measure_order>& planned = *planned_;
  size_t i = next_;
  if (i >= planned.size() || planned[i].record != &path) {
    if (by_record_.empty()) {
      by_record_.reserve(planned.size());
      for (size_t j = 0; j < planned.size(); ++j) by_record_.emplace_back(planned[j].record, j);
      std::sort(by_record_.begin(), by_record_.end());
    }
    auto it = std::lower_bound(by_record_.begin(), by_record_.end(),
                               std::pair<const path_parameter*, size_t>(&path, 0));
    if (it == by_record_.end() || it->first != &path) return std::nullopt;
    i = it->second;
  }
  next_ = std::max(next_, i + 1);
  return i;
}

const measurement* measurements::planned_outcome(const path_parameter& path) {
  const std::optional<size_t> i = planned_index(path);
  return i ? &ahead_->get(*i) : nullptr;
}

const measurement& measurements::take_bounded(const report_format& o, const path_parameter& path,
                                              measure_scope scope) {
  auto [it, added] = known_.try_emplace(&path);
  if (added) {
    const std::optional<size_t> i = planned_index(path);
    // A filesystem a probe had no answer from is not waited for again.
    if (const std::optional<int> seconds = probe_unanswered(path.best_match))
      it->second.set_missing(measurement::missing_answer::unanswered, *seconds);
    else
      it->second = i ? kept_outcome(first_kept_ + *i, limit_seconds_)
                     : measure_bounded(path, scope, nullptr, limit_seconds_);
    trace_stat_failure(o.stat_traced(), path, it->second);
  }
  return it->second;
}

const measurement& measurements::take(const report_format& o, const path_parameter& path,
                                      measure_scope scope) {
  trace_stat_call(o.stat_traced(), path);
  // A query that never answers, on a worker thread, leaves this thread
  // waiting here with what it has printed.
  supervisor::note_held_output();
  if (limit_seconds_ > 0) return take_bounded(o, path, scope);
  const measurement* m = planned_outcome(path);
  if (m == nullptr) {
    auto [it, added] = known_.try_emplace(&path);
    if (added) it->second = measure(path, scope);
    m = &it->second;
  }
  take_stat_outcome(o, o.stat_traced(), path, *m);
  return *m;
}

void probe_ahead(std::span<const probe_target> targets) {
  if (targets.empty()) return;
  probe_ahead_jobs& ahead = probes_ahead();
  std::vector<kept_order> orders;
  for (const probe_target& target : targets) {
    const path_parameter& record =
        ahead.records.emplace_back(ahead.names.emplace_back(target.name));
    orders.push_back({&record, measure_scope::stat_only, target.filesystem, 0});
  }
  const size_t first = add_kept(std::move(orders), static_cast<unsigned>(targets.size()));
  for (size_t i = 0; i < targets.size(); ++i) ahead.jobs.push_back({first + i, false});
}

int stat_path(const report_format& o, bool trace, const path_parameter& path,
              const mount_entry* filesystem, int limit_seconds, bool missing_ok) {
  trace_stat_call(trace, path);
  if (limit_seconds > 0) {
    const std::optional<size_t> ahead = take_probe_ahead(path.name);
    const measurement m =
        ahead ? kept_outcome(*ahead, limit_seconds)
              : measure_bounded(path, measure_scope::stat_only, filesystem, limit_seconds);
    const mount_entry* asked = filesystem ? filesystem : path.best_match;
    if (const auto seconds = m.unanswered_seconds(); seconds && asked != nullptr)
      note_unanswered(asked->mount_dir, *seconds);
    trace_stat_failure(trace, path, m);
    return m.stat_error;
  }
  const measurement m = measure(path, measure_scope::stat_only, {}, filesystem);
  // A blocked filesystem ends the run where the measuring meets it, after
  // the filesystems before it in the list.
  if (m.stuck_seconds()) return 0;
  if (missing_ok && m.stat_error == ENOENT) return ENOENT;
  take_stat_outcome(o, trace, path, m);
  return 0;
}

std::int64_t run_ns_left() {
  const supervisor::timeout_settings s = supervisor::settings_in_force();
  return s.interval * ns_per_second - kept_margin_ns - supervisor::run_elapsed_ns();
}

}  // namespace volprobe
