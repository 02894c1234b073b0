// SPDX-License-Identifier: GPL-3.0-or-later
// Measuring the checked filesystems, ahead on worker threads or when the
// run takes an outcome.
#include "check/measure.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "runtime/i18n.h"
#include "runtime/name_escape.h"
#include "supervisor/supervisor.h"

namespace volprobe {

namespace {

// Every thread that measures has a slot to mark its queries in.
static_assert(measuring_thread_cap < supervisor::query_slots);

// Marks the queries on one filesystem for the supervisor while it lives.
class query_mark {
 public:
  query_mark(const mount_entry* entry, const std::string& path, measuring_thread by)
      : marked_(entry != nullptr), slot_(by.slot) {
    if (marked_)
      stuck_seconds_ = supervisor::begin_query(
          {entry->device, entry->mount_dir, entry->fs_type, path, by.job, by.slot});
  }
  ~query_mark() {
    if (marked_) supervisor::end_query(slot_);
  }
  query_mark(const query_mark&) = delete;
  query_mark& operator=(const query_mark&) = delete;

  // Set when an earlier run is stuck on the filesystem.
  const std::optional<std::int64_t>& stuck_seconds() const { return stuck_seconds_; }

 private:
  bool marked_;
  std::uint32_t slot_;
  std::optional<std::int64_t> stuck_seconds_;
};

}  // namespace

measurement measure(const path_parameter& path, measure_scope scope, measuring_thread by,
                    const mount_entry* filesystem) {
  measurement m;
  query_mark mark(filesystem ? filesystem : path.best_match, path.name, by);
  if (mark.stuck_seconds()) {
    m.stuck_seconds = mark.stuck_seconds();
    return m;
  }
  struct stat stat_buf;
  if (stat(path.name.c_str(), &stat_buf) != 0) {
    m.stat_error = errno;
    return m;
  }
  if (scope == measure_scope::stat_only) return m;
  m.usage_queried = true;
  const mount_entry& entry = *path.best_match;
  if (get_fs_usage(entry.mount_dir.data(), entry.device.data(), m.usage) != 0)
    m.usage_error = errno;
  return m;
}

namespace {

void trace_stat_call(const report_format& o, const path_parameter& path) {
  if (o.verbose > 2) std::printf("calling stat on %s\n", path.name.c_str());
}

// Ends the run when the record's stat did not succeed: no answer because an
// earlier run is stuck on its filesystem, or a failure.
void take_stat_outcome(const report_format& o, const path_parameter& path,
                       const measurement& m) {
  if (m.stuck_seconds) supervisor::end_blocked(path.name, *m.stuck_seconds);
  const int err = m.stat_error;
  if (err == 0) return;
  if (o.verbose > 2) std::printf("stat failed on %s\n", path.name.c_str());
  die_not_accessible(o, path.name, err);
}

// The job that the supervisor knows planned record `index` by.
std::uint32_t job_of(size_t index) { return static_cast<std::uint32_t>(index + 1); }

}  // namespace

void measurements::measure_ahead(std::vector<measure_order> planned) {
  planned_ = std::make_shared<const std::vector<measure_order>>(std::move(planned));
  unsigned threads = worker_threads_for(planned_->size(), available_processors(),
                                        parallel_measuring_from, measuring_thread_cap);
  ahead_ = std::make_unique<ordered_results<measurement>>(
      planned_->size(), threads,
      [orders = planned_](size_t i, unsigned worker) {
        const measure_order& order = (*orders)[i];
        return measure(*order.record, order.scope, {job_of(i), worker});
      },
      [](size_t i, bool asleep) { supervisor::await_job(asleep ? job_of(i) : 0); },
      // The run ends at a failure (in most cases): the workers ask no other
      // filesystem after one, and the run measures what it still needs.
      [](const measurement& m) {
        return m.stat_error != 0 || m.usage_error != 0 || m.stuck_seconds.has_value();
      });
  next_ = 0;
  by_record_.clear();
}

const measurement* measurements::planned_outcome(const path_parameter& path) {
  if (!planned_) return nullptr;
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
    if (it == by_record_.end() || it->first != &path) return nullptr;
    i = it->second;
  }
  next_ = std::max(next_, i + 1);
  return &ahead_->get(i);
}

const measurement& measurements::take(const report_format& o, const path_parameter& path,
                                      measure_scope scope) {
  trace_stat_call(o, path);
  // A query that never answers, on a worker thread, leaves this thread
  // waiting here with what it has printed.
  supervisor::note_held_output();
  const measurement* m = planned_outcome(path);
  if (m == nullptr) {
    auto [it, added] = known_.try_emplace(&path);
    if (added) it->second = measure(path, scope);
    m = &it->second;
  }
  take_stat_outcome(o, path, *m);
  return *m;
}

[[noreturn]] void die_not_accessible(const report_format& o, const std::string& name,
                                     int err) {
  if (!o.human_output) std::printf("DISK %s - ", _("CRITICAL"));
  die(STATE_CRITICAL, _("%s %s: %s\n"), escaped(name).c_str(), _("is not accessible"),
      std::strerror(err));
}

void stat_path(const report_format& o, const path_parameter& path,
               const mount_entry* filesystem) {
  trace_stat_call(o, path);
  const measurement m = measure(path, measure_scope::stat_only, {}, filesystem);
  // A blocked filesystem ends the run where the measuring meets it, after
  // the filesystems before it in the list.
  if (m.stuck_seconds) return;
  take_stat_outcome(o, path, m);
}

}  // namespace volprobe
