// SPDX-License-Identifier: GPL-3.0-or-later
// The check run: the command line read, the supervisor given its settings,
// the alarm armed, the path list built and planned, then each step of the
// plan followed in list order (outcomes taken, figures evaluated and
// reported) and the status line or table written.
#include "check/check.h"

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "check/disk_state.h"
#include "check/figures.h"
#include "check/human_table.h"
#include "check/measure.h"
#include "check/command_line.h"
#include "check/plan.h"
#include "check/screens.h"
#include "check/status_text.h"
#include "extraopts/extraopts.h"
#include "history/run_history.h"
#include "predict/predict.h"
#include "runtime/i18n.h"
#include "runtime/name_escape.h"
#include "runtime/standard_fds.h"
#include "runtime/status_messages.h"
#include "runtime/stdout_close.h"
#include "runtime/usage.h"
#include "supervisor/alarm.h"
#include "supervisor/supervisor.h"

namespace volprobe {

namespace {

void trace_thresholds(const path_parameter& path) {
  const thresholds& pct = (*path.limits)[threshold_kind::freespace_percent];
  if (pct.warning && pct.critical)
    std::printf("Thresholds(pct) for %s warn: %f crit %f\n", path.name.data(),
                pct.warning->end, pct.critical->end);
  if (path.group) std::printf("Group of %s: %s\n", path.name.data(), path.group->c_str());
}

void trace_figures(const report_format& o, const path_parameter& path, const disk_figures& f,
                   const fs_usage& fsp) {
  std::printf(
      "For %s, used_pct=%g free_pct=%g used_units=%g free_units=%g total_units=%g "
      "used_inodes_pct=%g free_inodes_pct=%g fsp.fsu_blocksize=%llu mult=%llu\n",
      path.report_dir().data(), f.used_pct, f.free_pct, static_cast<double>(f.used_units),
      static_cast<double>(f.free_units), static_cast<double>(f.total_units),
      f.used_inodes_pct, f.free_inodes_pct, static_cast<unsigned long long>(fsp.fsu_blocksize),
      static_cast<unsigned long long>(o.output_unit.bytes));
}

// The run's state: what it has taken and what it reports.
struct run_state {
  measurements outcomes;
  // The disks of the status line, and what the few of them keep beyond
  // their filesystem's usage.
  std::vector<reported_disk> reported;
  std::deque<reported_details> details;
  human_table table;
  // Under --keep-going: the texts of the disks that gave no figures.
  std::deque<std::string> failures;
  bool keep_going = false;        // --keep-going
  probe_failures failed_probes;   // the -p probes that failed under --keep-going
  // Under --predict: the histories, and the wall-clock time of the run.
  std::optional<history::run_history> histories;
  std::int64_t now = 0;

  // Counts a disk's `state` into the worst so far.
  void count(plugin_state state) { worst = worst ? worse_state(*worst, state) : state; }
  // The run's state: the worst of its disks', those that gave no figures
  // included; UNKNOWN when it reported none.
  plugin_state overall() const { return worst.value_or(STATE_UNKNOWN); }

 private:
  std::optional<plugin_state> worst;
};

// Reports a disk that gave no figures under --keep-going: `failure` of
// `failed` (the record itself, or the member of its group that failed).
void report_failure(const report_format& o, const path_parameter& path,
                    const path_parameter& failed, const query_failure& failure, run_state& run) {
  std::string text = escaped(failed.name) + ' ' + failure.reason;
  run.count(failure.state);
  if (o.human_output) {
    // The row names the group, the reason the member.
    run.table.add_failed(failure.state, path, path.group ? text : failure.reason);
    return;
  }
  if (path.group) text = escaped(*path.group) + ": " + text;
  const std::string& kept = run.failures.emplace_back(std::move(text));
  run.reported.push_back({&path, nullptr, &run.details.emplace_back(reported_details{{}, &kept}),
                          failure.state});
}

// A filesystem measured with figures, for its history.
struct measured_filesystem {
  const mount_entry* entry;
  const measurement* outcome;
};

// Under --predict: each filesystem's sample added to its history, and the
// forecast of the disk from their windows (summed for a group); nothing
// without --predict.
std::optional<disk_forecast> forecast_of(const report_format& o, const path_parameter& path,
                                         const disk_figures& f,
                                         std::span<const measured_filesystem> filesystems,
                                         run_state& run) {
  if (!run.histories) return std::nullopt;
  const thresholds& inodes = (*path.limits)[threshold_kind::freeinodes_percent];
  forecast_input in{{},         run.now,           f.free_bytes, f.free_inodes, f.free_pct,
                    f.free_inodes_pct, true, inodes.warning || inodes.critical};
  // A filesystem alone from its rates; a group from its members' buckets,
  // summed.
  if (filesystems.size() == 1) {
    const measured_filesystem& fs = filesystems.front();
    in.read_only = fs.outcome->usage.fsu_read_only;
    const history::fs_history& had =
        run.histories->add(*fs.entry, fs.outcome->usage, false, in.with_inodes);
    return forecast_from_rates(o.predict, had.rates, in);
  }
  std::vector<std::span<const history::bucket>> windows;
  for (const measured_filesystem& fs : filesystems) {
    windows.emplace_back(run.histories->add(*fs.entry, fs.outcome->usage, true, false).window);
    in.read_only = in.read_only && fs.outcome->usage.fsu_read_only;
  }
  const std::vector<history::bucket> summed = summed_buckets(windows);
  in.buckets = summed;
  return forecast_disk(o.predict, in);
}

// Follows step `i` of the plan: skips the record, or takes its outcome,
// evaluates and reports it.
void follow_step(const report_format& o, run_planner& planner, size_t i, run_state& run) {
  const plan_step step = planner.plan().steps[i];
  const path_parameter& path = *step.record;
  if (o.trace) trace_thresholds(path);
  // A -p probe that failed under --keep-going is reported in its place even
  // where its filesystem is not measured for it (but in its group's entry).
  if (step.action == step_action::skip && step.reason != step_reason::group_reported)
    if (const int probe_error = run.failed_probes.error_of(path); probe_error != 0) {
      measurement probed;
      probed.stat_error = probe_error;
      report_failure(o, path, path, *failure_of(probed), run);
      return;
    }
  if (step.action == step_action::skip) return;
  const measurement& m = run.outcomes.take(o, path, step.scope);
  const bool keep_going = run.keep_going;
  if (keep_going)
    if (std::optional<query_failure> failure = failure_of(m)) {
      report_failure(o, path, path, *failure, run);
      return;
    }
  if (step.action == step_action::probe) return;
  // Any failed query ends the run, so that no figures of another disk are
  // used.
  if (m.usage_error != 0) die_not_accessible(o.human_output, path.name, m.usage_error);
  if (m.usage.fsu_blocks == 0) {  // pseudo filesystems report no blocks
    if (step.action == step_action::carry) planner.carrier_without_blocks(i);
    return;
  }

  disk_figures f = figures_of_usage(o, m.usage);
  // Under --predict: a group's members, each with figures; a filesystem
  // alone needs no vector, which would cost an allocation per disk.
  std::vector<measured_filesystem> members_measured;
  const measured_filesystem alone{path.best_match, &m};
  std::span<const measured_filesystem> filesystems;
  if (step.action == step_action::carry) {
    const run_plan& plan = planner.plan();
    const std::span<const group_member> members = plan.members_of(step);
    // Under --keep-going the first member that fails makes the group fail;
    // it adds nothing to the sums.
    static const measurement nothing;
    const path_parameter* failed_member = nullptr;
    std::optional<query_failure> failure;
    f = group_figures(o, path, members, plan.steps.size(),
                      [&](const path_parameter& member) -> const measurement& {
                        const measurement& taken =
                            run.outcomes.take(o, member, measure_scope::stat_and_usage);
                        if (failure) return nothing;
                        if (keep_going) failure = failure_of(taken);
                        if (!failure) {
                          if (run.histories) members_measured.push_back({member.best_match, &taken});
                          return taken;
                        }
                        failed_member = &member;
                        return nothing;
                      });
    if (failure) {
      report_failure(o, path, *failed_member, *failure, run);
      return;
    }
    filesystems = members_measured;
  } else if (run.histories) {
    filesystems = std::span(&alone, 1);
  }
  f = with_percentages(f);
  if (o.trace) trace_figures(o, path, f, m.usage);
  const plugin_state static_state = evaluate_disk(o, *path.limits, f);
  std::optional<disk_forecast> forecast = forecast_of(o, path, f, filesystems, run);
  const plugin_state disk_state =
      forecast ? worse_state(static_state, forecast->state) : static_state;
  run.count(disk_state);

  if (o.human_output) {
    run.table.add(disk_state, path, f.free_pct, f.free_units, f.free_bytes, f.total_bytes,
                  forecast ? forecast_column(*forecast, o.verbose) : std::string(),
                  disk_state != static_state);
  } else {
    // A forecast without an estimate shows nothing but under -v: not kept,
    // as most filesystems of a large table have none.
    if (forecast && !forecast->soonest() && o.verbose < 1) forecast.reset();
    // A filesystem alone keeps its usage, from which its figures are made
    // again to print; a group its sums.
    const reported_details* details =
        path.group || forecast
            ? &run.details.emplace_back(reported_details{
                  path.group ? std::optional(f) : std::nullopt, nullptr, std::move(forecast)})
            : nullptr;
    run.reported.push_back({&path, path.group ? nullptr : &m.usage, details, disk_state});
  }
}

// The check's probe of a -p path: its stat, bounded under --keep-going.
class stat_prober : public path_prober {
 public:
  stat_prober(const report_format& o, int limit_seconds, bool missing_ok)
      : o_(o), limit_seconds_(limit_seconds), missing_ok_(missing_ok) {}
  // Under --keep-going the probes are asked side by side, like the rest.
  void ahead(std::span<const probe_target> targets) override {
    if (limit_seconds_ > 0) probe_ahead(targets);
  }
  int probe(const path_parameter& path, const mount_entry* filesystem, bool trace) override {
    return stat_path(o_, trace, path, filesystem, limit_seconds_, missing_ok_);
  }

 private:
  const report_format& o_;
  int limit_seconds_;
  bool missing_ok_;
};

}  // namespace

command_line read_command_line(const std::vector<std::string>& args) {
  std::variant<command_line, usage_error> read = parse_command_line(args);
  if (const usage_error* refused = std::get_if<usage_error>(&read)) {
    switch (refused->how) {
      case usage_error::form::bare: usage(refused->message.c_str());
      case usage_error::form::named: usage4(refused->message.c_str());
      case usage_error::form::unknown: die(STATE_UNKNOWN, "%s\n", refused->message.c_str());
    }
  }
  command_line& line = std::get<command_line>(read);
  if (line.action == line_action::help) {
    print_help();
    std::exit(STATE_OK);
  }
  if (line.action == line_action::version) {
    print_revision(progname, VOLPROBE_VERSION);
    std::exit(STATE_OK);
  }
  return std::move(line);
}

namespace {

// Everything the run keeps until the process ends.
struct run_data {
  command_line line;
  check_options options;
  mount_inventory mounts;
  std::optional<run_planner> planner;
  run_state state;
};

// The run's data, reachable from here and never torn down.
run_data* the_run = nullptr;

// Under --predict: the run's time and its histories, which it may use
// until its timeout less the margin, and the table's Full in column.
void start_forecasts(const report_format& o, const mount_inventory& mounts, run_state& run) {
  run.now = std::time(nullptr);
  run.histories.emplace(
      run.now, o.predict.window_seconds, history::monotonic_ns() + run_ns_left(), o.verbose > 0,
      [&mounts](std::string_view path) { return mounts.read_entry_holding(path); });
  run.table = human_table(true);
}

// Plans the run over the options' complete path list, follows each step
// and writes the status line or the table; returns the run's state. The
// options are read only from here on.
plugin_state report_run(const check_options& o, run_data& data, int kept_query_seconds) {
  run_state& run = data.state;
  run_planner& planner = data.planner.emplace(o);
  if (o.human_output) run.table.reserve(planner.plan().measured.size());
  else run.reported.reserve(planner.plan().measured.size());
  run.outcomes.measure_ahead(planner.take_measured(), kept_query_seconds);
  for (size_t i = 0; i < planner.plan().steps.size(); ++i) follow_step(o, planner, i, run);
  if (run.histories) run.histories->finish();
  // The disks go to the table under -H, to the status line otherwise.
  const bool nothing_reported = o.human_output ? run.table.size() == 0 : run.reported.empty();
  if (o.ignore_missing && nothing_reported) {
    std::fputs(nothing_to_check_line(o.human_output, o.missing).c_str(), stdout);
    return STATE_OK;
  }

  const plugin_state state = run.overall();
  if (o.human_output) {
    run.table.print(stdout,
                    o.texts.range_of(threshold_level::warning, threshold_kind::freespace_percent),
                    o.texts.range_of(threshold_level::critical, threshold_kind::freespace_percent));
  } else {
    print_status_line(stdout, o, state, run.reported);
  }
  return state;
}

}  // namespace

int check_main(int argc, char** argv) {
  // Before anything opens a descriptor; the supervisor and the run both
  // answer for what reaches standard output.
  fill_closed_standard_fds();
  // The supervised run tells its supervisor how it exits after standard
  // output is closed: the check of that close is registered after it.
  supervisor::start();
  check_stdout_at_exit();
  init_locale();
  set_usage_program(progname, print_usage);

  // Neither statics (an exit from the alarm handler must not run their
  // destructors in the middle of the run) nor locals: the end of the process
  // releases the run's data, as tearing down 10,000 records one by one
  // costs more than checking them.
  the_run = std::make_unique<run_data>().release();
  argv = splice_extra_opts(argc, argv, progname);
  command_line& line = the_run->line = read_command_line({argv, argv + argc});
  check_options& o = the_run->options;
  // The run reads its format and filters from the options alone.
  static_cast<report_format&>(o) = std::move(line.format);
  static_cast<selection_filters&>(o) = std::move(line.filters);

  supervisor::change_settings(line.settings.supervised());
  supervisor::arm_timeout();
  the_run->mounts.read();
  stat_prober prober(o, line.settings.kept_query_seconds(), o.ignore_missing);
  the_run->state.keep_going = line.settings.keep_going;
  the_run->state.failed_probes =
      take_selection_steps(o, line.steps, the_run->mounts, prober);
  // After the lines of the steps (the probes and matches), before a record
  // found nowhere ends the run.
  if (o.verbose > 0) {
    if (std::string why = supervisor::no_record_reason(); !why.empty())
      std::printf(_("volprobe keeps no record of blocked queries: %s\n"), why.c_str());
    std::fputs(untranslated_messages_note().c_str(), stdout);
  }
  complete_path_list(o, the_run->mounts);
  if (o.predict.enabled) start_forecasts(o, the_run->mounts, the_run->state);
  return report_run(o, *the_run, line.settings.kept_query_seconds());
}

}  // namespace volprobe
