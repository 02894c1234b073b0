// SPDX-License-Identifier: GPL-3.0-or-later
// The status line: each disk's text and performance data, and the line
// that joins them under the overall state.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check/figures.h"
#include "check/report_format.h"
#include "fsinfo/fsinfo.h"
#include "predict/predict.h"
#include "runtime/runtime.h"
#include "selection/path_list.h"

namespace volprobe {

// The header of the status line in front of the disk texts.
inline constexpr const char* status_header_text = " - free space:";

// The label of a disk: its group's name for a group, else its device under
// -M or for a mount point "none", its mount point otherwise.
std::string_view disk_label(const report_format& o, const path_parameter& path);

// Appends the disk's performance-data entries, each after one space; with
// a forecast, the times left that it estimates.
void append_disk_perfdata(std::string& perf_texts, const report_format& o,
                          const path_parameter& path, const disk_figures& f,
                          const disk_forecast* forecast = nullptr);

// Appends the disk's free-space text (nothing for an OK disk under -e);
// with a forecast, its words inside the parentheses.
void append_disk_text(std::string& disk_texts, const report_format& o,
                      const path_parameter& path, const disk_figures& f,
                      plugin_state disk_state, const disk_forecast* forecast = nullptr);

// Appends the text of a disk that gave no figures (--keep-going): `text`,
// its name and why, as an entry like the others; shown under -e too.
void append_failed_text(std::string& disk_texts, const report_format& o, std::string_view text,
                        plugin_state disk_state);

// What a reported disk keeps beyond its own filesystem's usage: a group's
// sums, a failure's text or a forecast. Few disks have any, so that a disk
// of the status line costs 32 bytes at ten thousand filesystems.
struct reported_details {
  std::optional<disk_figures> sums;  // a group's, percentages included
  // Set for a disk that gave no figures: its entry's text, and no
  // performance data.
  const std::string* failure = nullptr;
  // Under --predict, for a disk with figures: what its history foretells.
  std::optional<disk_forecast> forecast = std::nullopt;
};

// A disk the status line reports, in the order of the report: its texts
// are made when the line is written, from the figures its state was judged
// by: a group's sums as kept, a filesystem's made again from its usage by
// disk_figures_of, the same pure function that judged it.
struct reported_disk {
  const path_parameter* path;
  const fs_usage* usage;  // a filesystem reported alone, or null
  const reported_details* details = nullptr;
  plugin_state state = STATE_OK;
};

// Writes the status line of the reported disks to `out`:
// "DISK %s%s%s|%s\n", or "DISK %s%s\n%s|%s\n" with -n, the disk texts and
// performance data made as they are written, neither held whole.
void print_status_line(std::FILE* out, const report_format& o, plugin_state overall_state,
                       const std::vector<reported_disk>& disks);

// A double truncated toward zero as the processor does it: out-of-range
// values and NaN give the lowest 64-bit value.
int64_t truncate_level(double value);

}  // namespace volprobe
