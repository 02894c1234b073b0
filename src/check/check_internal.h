// SPDX-License-Identifier: GPL-3.0-or-later
// Internal interfaces of the disk check, shared by its source files and its
// unit tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "check/check.h"

namespace volprobe {

// The header of the status line in front of the disk texts.
inline constexpr const char* status_header_text = " - free space:";

// ---- options.cc ----

// Fills `s` from the argument vector; -1 when there is no argument beyond the
// program name, else 1. Every other failure ends the run.
int process_arguments(check_settings& s, int argc, char** argv);

// ---- mount_tables.cc ----

// Reads the mount table (`mount_table`) into `mounts`, watching it.
void read_mount_table(check_settings& s);

// The table read afresh, as -p needs it: a table that the kernel reports
// unchanged is kept, with the entries records point at replaced by copies;
// otherwise a new read, keeping only the old entries records point at.
void reread_mount_table(check_settings& s);

// mp_set_best_match from `from` over `mounts`, noting the entries it gives.
void resolve_paths(check_settings& s, path_list::iterator from);

// After -C: records point at every entry of `mounts`.
void note_all_entries_referenced(check_settings& s);

// Drops what only option processing needs.
void end_of_option_processing(check_settings& s);

// ---- check_run.cc ----

// Builds the six thresholds records of `path` from the twelve current texts.
void set_all_thresholds(const check_settings& s, path_parameter& path);

// The record named `name`, found or appended, given the current group and
// thresholds (and `best_match` when one is given); returns its position.
path_list::iterator set_up_path(check_settings& s, std::string_view name,
                                mount_entry* best_match = nullptr);

// Makes every mount entry that passes the seeding rules a path; entries it
// skips leave the current table for `released_entries`, still alive.
void seed_path_list(check_settings& s);

// The disk's state from its six threshold evaluations (pairs combined with
// min_state under --combined-thresholds, max_state otherwise).
plugin_state evaluate_disk(const check_settings& s, const path_parameter& path);

// ---- figures.cc ----

// The members of each group in list order, by group name.
using group_index = std::unordered_map<std::string_view, std::vector<path_parameter*>>;

// Collects the members of every group of `paths`.
group_index build_group_index(path_list& paths);

// Marks a stat or usage query on `entry` for the supervisor while it lives
// (supervisor/supervisor.h); `path` names the filesystem in its reports.
class query_mark {
 public:
  query_mark(const mount_entry* entry, const std::string& path);
  ~query_mark();
  query_mark(const query_mark&) = delete;
  query_mark& operator=(const query_mark&) = delete;

 private:
  bool marked_ = false;
};

// Returns only when the path's name can be stat'ed; otherwise ends the run
// CRITICAL with the "is not accessible" message.
void stat_path(const check_settings& s, const path_parameter& path);

// Ends the run CRITICAL: "<name> is not accessible: <reason>", preceded by
// "DISK CRITICAL - " unless in human mode.
[[noreturn]] void die_not_accessible(const check_settings& s, const std::string& name,
                                     int err);

// Block counts, unit figures and inode counts of `path` from `fsu`; marks the
// mount point of its best match as seen. No percentages.
void get_path_stats(check_settings& s, path_parameter& path, const fs_usage& fsu);

// The figures the run evaluates: one filesystem, or the sum over the path's
// group (then `fsu` is not used and the best match takes the group's name);
// then the four percentages. `groups` speeds up finding the members.
void get_stats(check_settings& s, path_parameter& path, const fs_usage& fsu,
               const group_index* groups = nullptr);

// The percentage of `value` in `total`, rounded up to hundredths; -1 for a
// zero total.
double calculate_percent(uint64_t value, uint64_t total);

// ---- status_text.cc ----

// The label of a disk: its device under -M or for a mount point "none",
// its mount point otherwise.
const std::string& disk_label(const check_settings& s, const path_parameter& path);

// Appends the disk's performance-data entries, each after one space.
void append_disk_perfdata(std::string& perf_texts, const check_settings& s,
                          const path_parameter& path);

// Appends the disk's free-space text (nothing for an OK disk under -e).
void append_disk_text(std::string& disk_texts, const check_settings& s,
                      const path_parameter& path, plugin_state disk_state);

// The whole status line, line end(s) included.
std::string status_line(const check_settings& s, plugin_state overall_state,
                        const std::string& disk_texts, const std::string& perf_texts);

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
