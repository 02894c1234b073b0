// SPDX-License-Identifier: GPL-3.0-or-later
// The check run: one pass from the mount table to the status line or table.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <unordered_set>

#include "check/check_internal.h"
#include "check/human_table.h"
#include "extraopts/extraopts.h"
#include "runtime/i18n.h"
#include "runtime/timeout.h"
#include "runtime/usage.h"

namespace volprobe {

namespace {

// Fake filesystem types that --skip-fake-fs leaves out of the seeding (any
// type containing "tmpfs" as well).
constexpr const char* fake_fs_types[] = {"sysfs",   "proc",            "debugfs", "tracefs",
                                         "fusectl", "fuse.gvfsd-fuse", "cgroup"};

bool skipped_by_seeding(const check_settings& s, const mount_entry& entry) {
  if (s.local_only && entry.fs_type == "autofs") return true;
  if (!s.skip_fake_fs) return false;
  for (const char* type : fake_fs_types)
    if (entry.fs_type == type) return true;
  return entry.fs_type.find("tmpfs") != std::string::npos;
}

// Whether the filters leave a path without a group out; a remote one is
// probed first under -L.
bool filtered_out(const check_settings& s, const path_parameter& path) {
  const mount_entry& entry = *path.best_match;
  if (entry.is_remote && s.local_only) {
    if (s.stat_remote_fs) stat_path(s, path);
    return true;
  }
  if (mp_find_name(s.exclude_type_list, entry.fs_type)) return true;
  if (mp_find_name(s.exclude_device_list, entry.device) ||
      mp_find_name(s.exclude_device_list, entry.mount_dir))
    return true;
  return !s.include_type_list.empty() && !mp_find_name(s.include_type_list, entry.fs_type);
}

void trace_thresholds(const path_parameter& path) {
  const thresholds& pct = path.freespace_percent;
  if (pct.warning && pct.critical)
    std::printf("Thresholds(pct) for %s warn: %f crit %f\n", path.name.c_str(),
                pct.warning->end, pct.critical->end);
  if (path.group) std::printf("Group of %s: %s\n", path.name.c_str(), path.group->c_str());
}

void trace_figures(const check_settings& s, const path_parameter& path, const fs_usage& fsp) {
  std::printf(
      "For %s, used_pct=%g free_pct=%g used_units=%g free_units=%g total_units=%g "
      "used_inodes_pct=%g free_inodes_pct=%g fsp.fsu_blocksize=%llu mult=%llu\n",
      path.best_match->mount_dir.c_str(), path.used_pct, path.free_pct,
      static_cast<double>(path.used_units), static_cast<double>(path.free_units),
      static_cast<double>(path.total_units), path.used_inodes_pct, path.free_inodes_pct,
      static_cast<unsigned long long>(fsp.fsu_blocksize),
      static_cast<unsigned long long>(s.mult));
}

// What the run collects from the measured disks.
struct run_output {
  plugin_state overall_state = STATE_UNKNOWN;
  std::string disk_texts;
  std::string perf_texts;
  human_table table;
  // The groups already reported: all their members are in that one report.
  name_list reported_groups;
  // The entries that a group's carrier renamed to the group's name; their
  // mount points were measured as group members.
  std::unordered_set<const mount_entry*> renamed_entries;
};

// Everything the run keeps until the process ends.
struct run_data {
  check_settings s;
  run_output out;
  group_index groups;
};

// The run's data, reachable from here and never torn down.
run_data* the_run = nullptr;

// Checks one path: skips it, or measures, evaluates and reports it.
void check_path(check_settings& s, path_parameter& path, const group_index& groups,
                run_output& out) {
  if (s.trace) trace_thresholds(path);
  mount_entry& entry = *path.best_match;
  // A later member of a reported group, or any path on an entry that a
  // group's carrier renamed, is skipped like a measured mount point: the
  // seen list knows that entry only by the mount point it had.
  if (path.group && mp_seen_name(out.reported_groups, *path.group)) return;
  if (out.renamed_entries.contains(&entry)) return;
  if (mp_seen_name(s.seen_list, entry.mount_dir)) return;
  mp_add_name(s.seen_list, entry.mount_dir);
  if (!path.group && filtered_out(s, path)) return;

  stat_path(s, path);
  // A mount point "none" is skipped whatever its query would say; any other
  // failed query ends the run, so that no figures of another disk are used.
  if (entry.mount_dir == "none") return;
  fs_usage fsp;
  int failed;
  {
    query_mark mark(&entry, path.name);
    failed = get_fs_usage(entry.mount_dir.c_str(), entry.device.c_str(), fsp);
  }
  if (failed != 0) die_not_accessible(s, path.name, errno);
  if (fsp.fsu_blocks == 0) return;  // pseudo filesystems report no blocks

  get_stats(s, path, fsp, &groups);
  if (path.group) {
    mp_add_name(out.reported_groups, *path.group);
    out.renamed_entries.insert(&entry);
  }
  if (s.trace) trace_figures(s, path, fsp);
  plugin_state disk_state = evaluate_disk(s, path);
  out.overall_state = max_state(out.overall_state, disk_state);

  if (s.human_output) {
    out.table.add(disk_state, path, s.mult);
  } else {
    append_disk_perfdata(out.perf_texts, s, path);
    append_disk_text(out.disk_texts, s, path, disk_state);
  }
}

}  // namespace

void set_all_thresholds(const check_settings& s, path_parameter& path) {
  const std::optional<std::string>* texts[12] = {
      &s.warn_freespace_units,    &s.crit_freespace_units,    &s.warn_freespace_percent,
      &s.crit_freespace_percent,  &s.warn_usedspace_units,    &s.crit_usedspace_units,
      &s.warn_usedspace_percent,  &s.crit_usedspace_percent,  &s.warn_usedinodes_percent,
      &s.crit_usedinodes_percent, &s.warn_freeinodes_percent, &s.crit_freeinodes_percent};
  thresholds* fields[6] = {&path.freespace_units,   &path.freespace_percent,
                           &path.usedspace_units,   &path.usedspace_percent,
                           &path.usedinodes_percent, &path.freeinodes_percent};
  threshold_cache& cache = s.built_thresholds;
  bool same = cache.valid;
  for (int i = 0; same && i < 12; ++i) same = *texts[i] == cache.texts[i];
  if (!same) {
    // Built field by field, so that a malformed text ends the run where it
    // stands; only a complete set is remembered.
    cache.valid = false;
    for (int i = 0; i < 6; ++i)
      set_thresholds(cache.built[i], *texts[2 * i], *texts[2 * i + 1]);
    for (int i = 0; i < 12; ++i) cache.texts[i] = *texts[i];
    cache.valid = true;
  }
  for (int i = 0; i < 6; ++i) *fields[i] = cache.built[i];
}

path_list::iterator set_up_path(check_settings& s, std::string_view name,
                                mount_entry* best_match) {
  path_list::iterator it = s.paths.find(name);
  if (it == s.paths.end()) {
    mp_add_parameter(s.paths, std::string(name));
    it = std::prev(s.paths.end());  // the new record is the last
  }
  if (best_match) it->best_match = best_match;
  it->group = s.group;
  set_all_thresholds(s, *it);
  return it;
}

void seed_path_list(check_settings& s) {
  mount_list& mounts = s.mounts;
  mount_list kept;
  kept.reserve(mounts.size());
  for (auto& entry : mounts) {
    if (skipped_by_seeding(s, *entry)) {
      // Records seeded earlier by -C may still point at a skipped entry.
      s.released_entries.push_back(std::move(entry));
      continue;
    }
    mount_entry* e = entry.get();
    kept.push_back(std::move(entry));
    set_up_path(s, e->mount_dir, e);
  }
  mounts = std::move(kept);
}

plugin_state evaluate_disk(const check_settings& s, const path_parameter& path) {
  struct evaluation {
    const thresholds& limits;
    double figure;
    const char* trace_line;
  };
  const evaluation evaluations[6] = {
      {path.freespace_units, static_cast<double>(path.free_units),
       "Freespace_units result=%d\n"},
      {path.freespace_percent, path.free_pct, "Freespace%% result=%d\n"},
      {path.usedspace_units, static_cast<double>(path.used_units),
       "Usedspace_units result=%d\n"},
      {path.usedspace_percent, path.used_pct, "Usedspace_percent result=%d\n"},
      {path.usedinodes_percent, path.used_inodes_pct, "Usedinodes_percent result=%d\n"},
      {path.freeinodes_percent, path.free_inodes_pct, "Freeinodes_percent result=%d\n"},
  };
  plugin_state results[6];
  for (int i = 0; i < 6; ++i) {
    results[i] = get_status(evaluations[i].figure, evaluations[i].limits);
    if (s.trace) std::printf(evaluations[i].trace_line, results[i]);
  }
  auto combine = s.combined_thresholds ? min_state : max_state;
  plugin_state disk_state = max_state(STATE_UNKNOWN, combine(results[0], results[1]));
  disk_state = max_state(disk_state, combine(results[2], results[3]));
  return max_state(disk_state, combine(results[4], results[5]));
}

int check_main(int argc, char** argv) {
  start_supervised_run();
  init_locale();
  set_usage_program(progname, print_usage);

  // Neither statics (an exit from the alarm handler must not run their
  // destructors in the middle of the run) nor locals: the end of the process
  // releases the run's data, as tearing down 10,000 records one by one
  // costs more than checking them.
  the_run = std::make_unique<run_data>().release();
  check_settings& s = the_run->s;
  read_mount_table(s);
  argv = mp_extra_opts(argc, argv, progname);
  if (process_arguments(s, argc, argv) == -1) usage4(_("Could not parse arguments"));
  s.trace = s.verbose > 2 && !s.human_output;

  arm_timeout();
  if (!s.paths_selected) seed_path_list(s);
  mp_set_best_match(s.paths, s.paths.begin(), s.mounts, s.exact_match);
  for (const path_parameter& p : s.paths)
    if (!p.best_match)
      die(STATE_CRITICAL, _("DISK %s: %s not found\n"), _("CRITICAL"), p.name.c_str());

  run_output& out = the_run->out;
  const group_index& groups = the_run->groups = build_group_index(s.paths);
  for (path_parameter& p : s.paths) check_path(s, p, groups, out);

  if (s.human_output) {
    out.table.print(stdout, s.warn_freespace_percent, s.crit_freespace_percent);
  } else {
    std::string line = status_line(s, out.overall_state, out.disk_texts, out.perf_texts);
    std::fwrite(line.data(), 1, line.size(), stdout);
  }
  return out.overall_state;
}

}  // namespace volprobe
