// SPDX-License-Identifier: GPL-3.0-or-later
// Measuring the checked filesystems, and the skip rules that decide which
// of them the run measures.
#include "check/measure.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "runtime/i18n.h"
#include "runtime/name_escape.h"
#include "supervisor/supervisor.h"

namespace volprobe {

namespace {

// Whether the filters leave a record outside a group out.
bool filtered_out(const check_options& o, const mount_entry& entry) {
  if (entry.is_remote && o.local_only) return true;
  if (mp_find_name(o.exclude_type_list, entry.fs_type)) return true;
  if (mp_find_name(o.exclude_device_list, entry.device) ||
      mp_find_name(o.exclude_device_list, entry.mount_dir))
    return true;
  return !o.include_type_list.empty() && !mp_find_name(o.include_type_list, entry.fs_type);
}

}  // namespace

check_step next_step(const check_options& o, const path_parameter& path, check_walk& walk) {
  const mount_entry& entry = *path.best_match;
  if (path.group && walk.reported_groups.contains(*path.group)) return check_step::skip;
  if (walk.seen_list.contains(entry.mount_dir)) return check_step::skip;
  walk.seen_list.add(entry.mount_dir);
  if (path.group || !filtered_out(o, entry)) return check_step::check;
  return entry.is_remote && o.local_only && o.stat_remote_fs ? check_step::probe_only
                                                             : check_step::leave_out;
}

group_index build_group_index(const path_list& paths) {
  group_index index;
  for (const path_parameter& p : paths)
    if (p.group) index[*p.group].push_back(&p);
  return index;
}

namespace {

// Marks the queries on one filesystem for the supervisor while it lives.
class query_mark {
 public:
  query_mark(const mount_entry* entry, const std::string& path, std::uint32_t job)
      : marked_(entry != nullptr) {
    if (marked_)
      stuck_seconds_ = supervisor::begin_query(
          {entry->device, entry->mount_dir, entry->fs_type, path, job});
  }
  ~query_mark() {
    if (marked_) supervisor::end_query();
  }
  query_mark(const query_mark&) = delete;
  query_mark& operator=(const query_mark&) = delete;

  // Set when an earlier run is stuck on the filesystem.
  const std::optional<std::int64_t>& stuck_seconds() const { return stuck_seconds_; }

 private:
  bool marked_;
  std::optional<std::int64_t> stuck_seconds_;
};

}  // namespace

measurement measure(const path_parameter& path, measure_scope scope, std::uint32_t job,
                    const mount_entry* filesystem) {
  measurement m;
  query_mark mark(filesystem ? filesystem : path.best_match, path.name, job);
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

measure_scope scope_of(const check_options& o, const path_parameter& path) {
  if (path.group) return measure_scope::stat_and_usage;
  const mount_entry& entry = *path.best_match;
  if ((entry.is_remote && o.local_only) || entry.mount_dir == "none")
    return measure_scope::stat_only;
  return measure_scope::stat_and_usage;
}

measuring_plan plan_measuring(const check_options& o) {
  const group_index groups = build_group_index(o.paths);
  measuring_plan plan;
  std::unordered_set<const path_parameter*> in_groups;  // the group records planned
  auto take = [&](const path_parameter& p) {
    if (!p.group || in_groups.insert(&p).second) plan.records.push_back(&p);
  };
  check_walk walk;
  walk.seen_list.reserve(o.paths.size());
  plan.records.reserve(o.paths.size());
  if (groups.empty()) plan.steps.reserve(o.paths.size());
  for (const path_parameter& p : o.paths) {
    check_step step = next_step(o, p, walk);
    if (groups.empty()) plan.steps.push_back(step);
    if (step == check_step::skip || step == check_step::leave_out) continue;
    take(p);
    if (step != check_step::check || !p.group || p.best_match->mount_dir == "none") continue;
    for (const path_parameter* member : groups.at(*p.group)) {
      take(*member);
      walk.seen_list.add(member->best_match->mount_dir);
    }
    walk.reported_groups.add(*p.group);
  }
  return plan;
}

namespace {

void trace_stat_call(const check_options& o, const path_parameter& path) {
  if (o.verbose > 2) std::printf("calling stat on %s\n", path.name.c_str());
}

// Ends the run when the record's stat did not succeed: no answer because an
// earlier run is stuck on its filesystem, or a failure.
void take_stat_outcome(const check_options& o, const path_parameter& path,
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

void measurements::measure_ahead(const check_options& o,
                                 std::vector<const path_parameter*> planned) {
  planned_ = std::make_shared<const std::vector<const path_parameter*>>(std::move(planned));
  unsigned threads = worker_threads_for(planned_->size(), available_processors(),
                                        parallel_measuring_from, measuring_thread_cap);
  ahead_ = std::make_unique<ordered_results<measurement>>(
      planned_->size(), threads,
      [&o, records = planned_](size_t i, unsigned) {
        const path_parameter& p = *(*records)[i];
        return measure(p, scope_of(o, p), job_of(i));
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
  const std::vector<const path_parameter*>& planned = *planned_;
  size_t i = next_;
  if (i >= planned.size() || planned[i] != &path) {
    if (by_record_.empty()) {
      by_record_.reserve(planned.size());
      for (size_t j = 0; j < planned.size(); ++j) by_record_.emplace_back(planned[j], j);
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

const measurement& measurements::take(const check_options& o, const path_parameter& path) {
  trace_stat_call(o, path);
  // A query that never answers, on a worker thread, leaves this thread
  // waiting here with what it has printed.
  supervisor::note_held_output();
  const measurement* m = planned_outcome(path);
  if (m == nullptr) {
    auto [it, added] = known_.try_emplace(&path);
    if (added) it->second = measure(path, scope_of(o, path));
    m = &it->second;
  }
  take_stat_outcome(o, path, *m);
  return *m;
}

[[noreturn]] void die_not_accessible(const check_options& o, const std::string& name,
                                     int err) {
  if (!o.human_output) std::printf("DISK %s - ", _("CRITICAL"));
  die(STATE_CRITICAL, _("%s %s: %s\n"), escaped(name).c_str(), _("is not accessible"),
      std::strerror(err));
}

void stat_path(const check_options& o, const path_parameter& path,
               const mount_entry* filesystem) {
  trace_stat_call(o, path);
  const measurement m = measure(path, measure_scope::stat_only, 0, filesystem);
  // A blocked filesystem ends the run where the measuring meets it, after
  // the filesystems before it in the list.
  if (m.stuck_seconds) return;
  take_stat_outcome(o, path, m);
}

}  // namespace volprobe
