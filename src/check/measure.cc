// SPDX-License-Identifier: GPL-3.0-or-later
// Measuring the checked filesystems, and the skip rules that decide which
// of them the run measures.
#include "check/measure.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "runtime/i18n.h"
#include "runtime/name_escape.h"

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
  if (!walk.seen_dirs.insert(entry.mount_dir).second) return check_step::skip;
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

measurement measure(const path_parameter& path, measure_scope scope) {
  measurement m;
  struct stat stat_buf;
  if (stat(path.name.c_str(), &stat_buf) != 0) {
    m.stat_error = errno;
    return m;
  }
  if (scope == measure_scope::stat_only) return m;
  m.usage_queried = true;
  const mount_entry& entry = *path.best_match;
  if (get_fs_usage(entry.mount_dir.c_str(), entry.device.c_str(), m.usage) != 0)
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

std::vector<const path_parameter*> records_to_measure(const check_options& o) {
  const group_index groups = build_group_index(o.paths);
  std::vector<const path_parameter*> records;
  std::unordered_set<const path_parameter*> taken;
  auto take = [&](const path_parameter& p) {
    if (taken.insert(&p).second) records.push_back(&p);
  };
  check_walk walk;
  for (const path_parameter& p : o.paths) {
    check_step step = next_step(o, p, walk);
    if (step == check_step::skip || step == check_step::leave_out) continue;
    take(p);
    if (step != check_step::check || !p.group || p.best_match->mount_dir == "none") continue;
    for (const path_parameter* member : groups.at(*p.group)) {
      take(*member);
      walk.seen_dirs.insert(member->best_match->mount_dir);
    }
    walk.reported_groups.add(*p.group);
  }
  return records;
}

namespace {

void trace_stat_call(const check_options& o, const path_parameter& path) {
  if (o.verbose > 2) std::printf("calling stat on %s\n", path.name.c_str());
}

void take_stat_error(const check_options& o, const path_parameter& path, int err) {
  if (err == 0) return;
  if (o.verbose > 2) std::printf("stat failed on %s\n", path.name.c_str());
  die_not_accessible(o, path.name, err);
}

}  // namespace

const measurement& measurements::take(const check_options& o, const path_parameter& path) {
  trace_stat_call(o, path);
  const measurement* m;
  if (auto it = known_.find(&path); it != known_.end()) {
    m = &it->second;
  } else if (path.group) {
    m = &known_.emplace(&path, measure(path, scope_of(o, path))).first->second;
  } else {
    last_ = measure(path, scope_of(o, path));
    m = &last_;
  }
  take_stat_error(o, path, m->stat_error);
  return *m;
}

[[noreturn]] void die_not_accessible(const check_options& o, const std::string& name,
                                     int err) {
  if (!o.human_output) std::printf("DISK %s - ", _("CRITICAL"));
  die(STATE_CRITICAL, _("%s %s: %s\n"), escaped(name).c_str(), _("is not accessible"),
      std::strerror(err));
}

void stat_path(const check_options& o, const path_parameter& path) {
  trace_stat_call(o, path);
  take_stat_error(o, path, measure(path, measure_scope::stat_only).stat_error);
}

}  // namespace volprobe
