// SPDX-License-Identifier: GPL-3.0-or-later
// The check run: one pass from the mount table to the status line or table.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <iterator>
#include <memory>
#include <optional>
#include <span>

#include "check/check_internal.h"
#include "check/human_table.h"
#include "check/plan.h"
#include "extraopts/extraopts.h"
#include "runtime/i18n.h"
#include "runtime/name_escape.h"
#include "runtime/standard_fds.h"
#include "runtime/stdout_close.h"
#include "runtime/timeout.h"
#include "runtime/usage.h"
#include "supervisor/supervisor.h"

namespace volprobe {

namespace {

// Fake filesystem types that --skip-fake-fs leaves out of the seeding (any
// type containing "tmpfs" as well).
constexpr const char* fake_fs_types[] = {"sysfs",   "proc",            "debugfs", "tracefs",
                                         "fusectl", "fuse.gvfsd-fuse", "cgroup"};

bool skipped_by_seeding(const check_options& o, const mount_entry& entry) {
  if (o.local_only && entry.fs_type == "autofs") return true;
  if (!o.skip_fake_fs) return false;
  for (const char* type : fake_fs_types)
    if (entry.fs_type == type) return true;
  return entry.fs_type.find("tmpfs") != std::string::npos;
}

void trace_thresholds(const path_parameter& path) {
  const thresholds& pct = (*path.limits)[threshold_kind::freespace_percent];
  if (pct.warning && pct.critical)
    std::printf("Thresholds(pct) for %s warn: %f crit %f\n", path.name.c_str(),
                pct.warning->end, pct.critical->end);
  if (path.group) std::printf("Group of %s: %s\n", path.name.c_str(), path.group->c_str());
}

void trace_figures(const check_options& o, const path_parameter& path, const disk_figures& f,
                   const fs_usage& fsp) {
  std::printf(
      "For %s, used_pct=%g free_pct=%g used_units=%g free_units=%g total_units=%g "
      "used_inodes_pct=%g free_inodes_pct=%g fsp.fsu_blocksize=%llu mult=%llu\n",
      path.report_dir().data(), f.used_pct, f.free_pct, static_cast<double>(f.used_units),
      static_cast<double>(f.free_units), static_cast<double>(f.total_units),
      f.used_inodes_pct, f.free_inodes_pct, static_cast<unsigned long long>(fsp.fsu_blocksize),
      static_cast<unsigned long long>(o.mult));
}

// The run's state: what it has taken and what it reports.
struct run_state {
  measurements outcomes;
  plugin_state overall_state = STATE_UNKNOWN;
  // The disks of the status line; a group's figures are kept aside.
  std::vector<reported_disk> reported;
  std::deque<disk_figures> group_sums;
  human_table table;
};

// Takes one group member's outcome: its figures.
disk_figures take_member(const check_options& o, const path_parameter& member,
                         const take_outcome& take, uint64_t& blocksize) {
  const measurement& m = take(member);
  if (m.usage_error != 0) die_not_accessible(o, member.name, m.usage_error);
  disk_figures f = get_path_stats(o, m.usage);
  if (o.verbose > 2)
    std::printf(
        "Group %s: adding %llu blocks sized %llu, (%s) used_units=%g free_units=%g "
        "total_units=%g fsu_blocksize=%llu mult=%llu\n",
        member.group->c_str(), static_cast<unsigned long long>(m.usage.fsu_avail_blocks),
        static_cast<unsigned long long>(m.usage.fsu_blocksize),
        member.best_match->mount_dir.data(), static_cast<double>(f.used_units),
        static_cast<double>(f.free_units), static_cast<double>(f.total_units),
        static_cast<unsigned long long>(m.usage.fsu_blocksize),
        static_cast<unsigned long long>(o.mult));
  blocksize = m.usage.fsu_blocksize;
  return f;
}

void trace_group_total(const check_options& o, const path_parameter& carrier,
                       const disk_figures& sum, uint64_t blocksize) {
  std::printf(
      "Group %s now has: used_units=%g free_units=%g total_units=%g fsu_blocksize=%llu "
      "mult=%llu\n",
      carrier.group->c_str(), static_cast<double>(sum.used_units),
      static_cast<double>(sum.free_units), static_cast<double>(sum.total_units),
      static_cast<unsigned long long>(blocksize), static_cast<unsigned long long>(o.mult));
}

}  // namespace

disk_figures group_figures(const check_options& o, const path_parameter& carrier,
                           std::span<const group_member> members, size_t list_size,
                           const take_outcome& take) {
  disk_figures sum;
  uint64_t blocksize = 0;  // of the member taken last; 0 before any
  if (o.verbose <= 2) {
    for (const group_member& member : members)
      sum.add(take_member(o, *member.record, take, blocksize));
    return sum;
  }
  // The running total after each record of the list, a member or not.
  size_t position = 0;
  for (const group_member& member : members) {
    for (; position < member.position; ++position) trace_group_total(o, carrier, sum, blocksize);
    sum.add(take_member(o, *member.record, take, blocksize));
    trace_group_total(o, carrier, sum, blocksize);
    ++position;
  }
  for (; position < list_size; ++position) trace_group_total(o, carrier, sum, blocksize);
  return sum;
}

namespace {

// The figure that thresholds of `kind` judge.
double figure_for(const disk_figures& f, threshold_kind kind) {
  switch (kind) {
    case threshold_kind::freespace_units: return static_cast<double>(f.free_units);
    case threshold_kind::freespace_percent: return f.free_pct;
    case threshold_kind::usedspace_units: return static_cast<double>(f.used_units);
    case threshold_kind::usedspace_percent: return f.used_pct;
    case threshold_kind::usedinodes_percent: return f.used_inodes_pct;
    case threshold_kind::freeinodes_percent: return f.free_inodes_pct;
  }
  return 0;
}

// The -vvv line of each kind's result, by kind.
constexpr const char* result_trace[threshold_kind_count] = {
    "Freespace_units result=%d\n",   "Freespace%% result=%d\n",
    "Usedspace_units result=%d\n",   "Usedspace_percent result=%d\n",
    "Usedinodes_percent result=%d\n", "Freeinodes_percent result=%d\n",
};

}  // namespace

plugin_state evaluate_disk(const check_options& o, const threshold_set& limits,
                           const disk_figures& f) {
  plugin_state results[threshold_kind_count];
  for (threshold_kind k : all_threshold_kinds) {
    const size_t i = static_cast<size_t>(k);
    results[i] = get_status(figure_for(f, k), limits[k]);
    if (o.trace) std::printf(result_trace[i], results[i]);
  }
  // The two kinds of each quantity combined, then the worst quantity.
  auto combine = o.combined_thresholds ? min_state : max_state;
  plugin_state disk_state = STATE_UNKNOWN;
  for (size_t i = 0; i < threshold_kind_count; i += 2)
    disk_state = max_state(disk_state, combine(results[i], results[i + 1]));
  return disk_state;
}

namespace {

// Follows step `i` of the plan: skips the record, or takes its outcome,
// evaluates and reports it.
void follow_step(const check_options& o, run_planner& planner, size_t i, run_state& run) {
  const plan_step step = planner.plan().steps[i];
  const path_parameter& path = *step.record;
  if (o.trace) trace_thresholds(path);
  if (step.action == step_action::skip) return;
  const measurement& m = run.outcomes.take(o, path, step.scope);
  if (step.action == step_action::probe) return;
  // Any failed query ends the run, so that no figures of another disk are
  // used.
  if (m.usage_error != 0) die_not_accessible(o, path.name, m.usage_error);
  if (m.usage.fsu_blocks == 0) {  // pseudo filesystems report no blocks
    if (step.action == step_action::carry) planner.carrier_without_blocks(i);
    return;
  }

  disk_figures f = get_path_stats(o, m.usage);
  if (step.action == step_action::carry) {
    const run_plan& plan = planner.plan();
    const std::span<const group_member> members(plan.members.data() + step.first_member,
                                                step.members);
    f = group_figures(o, path, members, plan.steps.size(), [&](const path_parameter& member) -> const measurement& {
      return run.outcomes.take(o, member, measure_scope::stat_and_usage);
    });
  }
  f = with_percentages(f);
  if (o.trace) trace_figures(o, path, f, m.usage);
  plugin_state disk_state = evaluate_disk(o, *path.limits, f);
  run.overall_state = max_state(run.overall_state, disk_state);

  if (o.human_output) {
    run.table.add(disk_state, path, f.free_pct, f.free_units, f.total_units, o.mult);
  } else {
    const disk_figures* sum = path.group ? &run.group_sums.emplace_back(f) : nullptr;
    run.reported.push_back({&path, path.group ? nullptr : &m.usage, sum, disk_state});
  }
}

// Everything the run keeps until the process ends.
struct run_data {
  check_options options;
  mount_inventory mounts;
  std::optional<run_planner> planner;
  run_state state;
};

// The run's data, reachable from here and never torn down.
run_data* the_run = nullptr;

}  // namespace

std::shared_ptr<const threshold_set> current_limits(check_options& o) {
  o.last_limits = thresholds_for(o.texts, std::move(o.last_limits));
  return o.last_limits;
}

namespace {

// Gives `record` the current group and thresholds, and `best_match` when one
// is given.
void take_current_settings(check_options& o, path_parameter& record,
                           const mount_entry* best_match) {
  if (best_match) record.best_match = best_match;
  record.group = o.group;
  record.limits = current_limits(o);
}

}  // namespace

path_list::iterator set_up_path(check_options& o, std::string_view name,
                                const mount_entry* best_match) {
  path_list::iterator it = o.paths.find(name);
  if (it == o.paths.end()) {
    o.paths.add(std::string(name));
    it = std::prev(o.paths.end());  // the new record is the last
  }
  take_current_settings(o, *it, best_match);
  return it;
}

void seed_path_list(check_options& o, mount_inventory& mounts) {
  auto skipped = [&](const mount_entry& e) { return skipped_by_seeding(o, e); };
  mounts.leave_out(skipped);
  const mount_list& table = mounts.table();
  if (!o.paths.empty()) {
    for (const mount_entry* entry : table) set_up_path(o, entry->mount_dir, entry);
    return;
  }
  // Into an empty list, as set_up_path for each entry would: one record per
  // mount point, where its first entry stands, on its last entry. Found in
  // one pass through a flat table of first positions by mount point rather
  // than through the list's index by name, whose nodes would stay scattered
  // among the records after it is freed.
  std::vector<const mount_entry*> resolved(table.size(), nullptr);  // by first position
  {
    size_t slots = 16;
    while (slots < 2 * table.size()) slots *= 2;
    std::vector<uint32_t> first(slots, 0);  // a first position + 1; 0: empty
    const size_t mask = slots - 1;
    for (size_t i = 0; i < table.size(); ++i) {
      const std::string_view dir = table[i]->mount_dir;
      size_t slot = text_hash{}(dir) & mask;
      while (first[slot] != 0 && table[first[slot] - 1]->mount_dir != dir) slot = (slot + 1) & mask;
      if (first[slot] == 0) first[slot] = static_cast<uint32_t>(i + 1);
      resolved[first[slot] - 1] = table[i];
    }
  }
  o.paths.release_index();
  for (size_t i = 0; i < table.size(); ++i)
    if (resolved[i]) take_current_settings(o, o.paths.add(std::string(table[i]->mount_dir)), resolved[i]);
}

int check_main(int argc, char** argv) {
  // Before anything opens a descriptor; the supervisor and the run both
  // answer for what reaches standard output.
  fill_closed_standard_fds();
  // The supervised run tells its supervisor how it exits after standard
  // output is closed: the check of that close is registered after it.
  start_supervised_run();
  check_stdout_at_exit();
  init_locale();
  set_usage_program(progname, print_usage);

  // Neither statics (an exit from the alarm handler must not run their
  // destructors in the middle of the run) nor locals: the end of the process
  // releases the run's data, as tearing down 10,000 records one by one
  // costs more than checking them.
  the_run = std::make_unique<run_data>().release();
  check_options& o = the_run->options;
  mount_inventory& mounts = the_run->mounts;
  mounts.read();
  argv = mp_extra_opts(argc, argv, progname);
  if (process_arguments(o, mounts, argc, argv) == -1) usage4(_("Could not parse arguments"));
  o.trace = o.verbose > 2 && !o.human_output;
  if (o.verbose > 0)
    if (std::string why = supervisor::no_record_reason(); !why.empty())
      std::printf(_("volprobe keeps no record of blocked queries: %s\n"), why.c_str());

  arm_timeout();
  if (!o.paths_selected) seed_path_list(o, mounts);
  mp_set_best_match(o.paths, o.paths.begin(), mounts.table(), o.exact_match);
  o.paths.release_index();  // the run only walks the list
  for (const path_parameter& p : o.paths)
    if (!p.best_match)
      die(STATE_CRITICAL, _("DISK %s: %s not found\n"), _("CRITICAL"),
          escaped(p.name).c_str());

  // From here on the options are read only.
  const check_options& options = o;
  run_state& run = the_run->state;
  run_planner& planner = the_run->planner.emplace(options);
  run.reported.reserve(planner.plan().measured.size());
  run.outcomes.measure_ahead(planner.plan().measured);
  for (size_t i = 0; i < planner.plan().steps.size(); ++i) follow_step(options, planner, i, run);

  if (options.human_output) {
    run.table.print(stdout,
                    options.texts.range_of(threshold_level::warning, threshold_kind::freespace_percent),
                    options.texts.range_of(threshold_level::critical, threshold_kind::freespace_percent));
  } else {
    print_status_line(stdout, options, run.overall_state, run.reported);
  }
  return run.overall_state;
}

}  // namespace volprobe
