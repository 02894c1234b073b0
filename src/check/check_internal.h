// SPDX-License-Identifier: GPL-3.0-or-later
// Internal interfaces of the disk check, shared by its source files and its
// unit tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "check/check.h"
#include "check/measure.h"
#include "check/plan.h"
#include "runtime/timeout.h"

namespace volprobe {

// The header of the status line in front of the disk texts.
inline constexpr const char* status_header_text = " - free space:";

// ---- options.cc ----

// Fills `o` from the argument vector, selecting from `mounts`; -1 when
// there is no argument beyond the program name, else 1. Every other failure
// ends the run.
int process_arguments(check_options& o, mount_inventory& mounts, int argc, char** argv);

// The timeout settings the options of the argument vector leave (the
// current ones where it sets none), read with the table process_arguments
// reads by: a -t or --query-timeout value that it refuses is left out.
// Prints nothing and ends nothing; leaves argv as it is.
timeout_values command_line_timeouts(int argc, char** argv);

// ---- check_run.cc ----

// The thresholds the twelve current texts give: the set built last when
// the texts are the same, else a new one.
std::shared_ptr<const threshold_set> current_limits(check_options& o);

// The record named `name`, found or appended, given the current group and
// thresholds (and `best_match` when one is given); returns its position.
path_list::iterator set_up_path(check_options& o, std::string_view name,
                                const mount_entry* best_match = nullptr);

// Makes every mount entry that passes the seeding rules a path; the entries
// it skips leave the table in force.
void seed_path_list(check_options& o, mount_inventory& mounts);

// ---- figures.cc ----

// The figures of one filesystem or of a group, in output units.
struct disk_figures {
  uint64_t total_blocks = 0;
  uint64_t available_blocks = 0;
  uint64_t free_blocks = 0;
  uint64_t used_blocks = 0;
  uint64_t free_inodes = 0;
  uint64_t total_inodes = 0;
  uint64_t used_units = 0;
  uint64_t free_units = 0;
  uint64_t total_units = 0;
  double free_pct = -1.0;
  double used_pct = -1.0;
  double used_inodes_pct = 0.0;
  double free_inodes_pct = 0.0;

  // Adds the counts and unit figures of `member` (not the percentages).
  void add(const disk_figures& member);
};

// Block counts, unit figures and inode counts from `fsu`. No percentages.
disk_figures get_path_stats(const check_options& o, const fs_usage& fsu);

// `f` with its four percentages.
disk_figures with_percentages(disk_figures f);

// The percentage of `value` in `total`, rounded up to hundredths; -1 for a
// zero total.
double calculate_percent(uint64_t value, uint64_t total);

// ---- check_run.cc: the figures taken from the outcomes ----

// A record's outcome as the run takes it (measurements::take): returns only
// when its stat succeeded.
using take_outcome = std::function<const measurement&(const path_parameter& record)>;

// The sums over the carrier's group (no percentages), each member's outcome
// taken in list order; ends the run at a member whose usage query failed.
// Under -vvv traces each member, and the running total after every record
// of the list (`list_size` of them; members at their positions).
disk_figures group_figures(const check_options& o, const path_parameter& carrier,
                           std::span<const group_member> members, size_t list_size,
                           const take_outcome& take);

// The disk's state from its six threshold evaluations (pairs combined with
// min_state under --combined-thresholds, max_state otherwise), each traced
// under -vvv.
plugin_state evaluate_disk(const check_options& o, const threshold_set& limits,
                           const disk_figures& f);

// ---- status_text.cc ----

// The label of a disk: its group's name for a group, else its device under
// -M or for a mount point "none", its mount point otherwise.
std::string_view disk_label(const check_options& o, const path_parameter& path);

// Appends the disk's performance-data entries, each after one space.
void append_disk_perfdata(std::string& perf_texts, const check_options& o,
                          const path_parameter& path, const disk_figures& f);

// Appends the disk's free-space text (nothing for an OK disk under -e).
void append_disk_text(std::string& disk_texts, const check_options& o,
                      const path_parameter& path, const disk_figures& f,
                      plugin_state disk_state);

// The whole status line for the given disk texts and performance data,
// line end(s) included: "DISK %s%s%s|%s\n", or "DISK %s%s\n%s|%s\n" with -n.
std::string status_line(const check_options& o, plugin_state overall_state,
                        const std::string& disk_texts, const std::string& perf_texts);

// A disk the status line reports, in the order of the report: its texts
// are made when the line is written, from the same figures.
struct reported_disk {
  const path_parameter* path;
  const fs_usage* usage;    // a single filesystem's outcome, or null
  const disk_figures* sum;  // a group's figures (percentages included), or null
  plugin_state state;
};

// Writes the status line of the reported disks to `out`, as status_line
// gives it for their texts, without holding the texts.
void print_status_line(std::FILE* out, const check_options& o, plugin_state overall_state,
                       const std::vector<reported_disk>& disks);

// A double truncated toward zero as the processor does it: out-of-range
// values and NaN give the lowest 64-bit value.
int64_t truncate_level(double value);

// ---- screens.cc ----

// The four synopsis lines.
void print_usage();
// The full help screen.
void print_help();
// "<command> v<revision> (mervik-plugins <version>)\n".
void print_revision(const char* command, const char* revision);

}  // namespace volprobe
