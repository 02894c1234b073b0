// SPDX-License-Identifier: GPL-3.0-or-later
// The -H table: one row per checked filesystem, worst and fullest first.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/runtime.h"
#include "selection/path_list.h"

namespace volprobe {

// One row of the table: 128 bytes, as a table may have ten thousand. Its
// texts view what their entry or record keeps, or the table's own copy
// (an escaped name, a reason, a "Full in" text); each is followed by a NUL.
struct human_entry {
  plugin_state state = STATE_UNKNOWN;
  bool foretold = false;  // its state is the forecast's, worse than its thresholds'
  double free_pct = 0;
  uint64_t free_units = 0;
  char free_text[10] = {};
  char avail_text[10] = {};
  char total_text[10] = {};
  char status_text[10] = {};
  std::string_view fs_type = "";
  std::string_view mount_dir = "";
  std::string_view failure = "";  // why a row shows no figures; empty for one that does
  std::string_view full_in = "";  // the "Full in" column under --predict
};

// The rows and the column widths they need.
class human_table {
 public:
  // The "Full in" column (after Total) only when asked for.
  explicit human_table(bool full_in_column = false);
  // The rows view the table's texts: moved, never copied.
  human_table(human_table&&) = default;
  human_table& operator=(human_table&&) = default;
  human_table(const human_table&) = delete;
  human_table& operator=(const human_table&) = delete;

  // Makes room for `rows` rows in all.
  void reserve(size_t rows) { rows_.reserve(rows); }

  // Adds the row of a checked path with its figures: free percentage, free
  // output units (which order the rows), and the available and total bytes
  // that Avail and Total show.
  void add(plugin_state state, const path_parameter& path, double free_pct,
           uint64_t free_units, uint64_t free_bytes, uint64_t total_bytes,
           std::string full_in = {}, bool foretold = false);
  // Adds the row of a checked path that gave no figures (--keep-going):
  // `reason` stands in place of them.
  void add_failed(plugin_state state, const path_parameter& path, std::string reason);

  // Prints the summary line (from the free-space percentage ranges in
  // force, absent when not set or rejected; of the horizons when every row
  // of the level is foretold), the header, the separator and
  // the sorted rows on `out`.
  void print(std::FILE* out, const std::optional<range>& warn_freespace_percent,
             const std::optional<range>& crit_freespace_percent) const;

  size_t size() const { return rows_.size(); }

 private:
  // `text` as a row shows it: itself where it needs no escape, else an
  // escaped copy the table keeps.
  std::string_view shown(std::string_view text);
  // A copy of `text` that the table keeps.
  std::string_view kept(std::string text);

  std::vector<human_entry> rows_;
  std::deque<std::string> texts_;  // the copies the rows view
  // The widths the rows need, in bytes (a name is shown as the mount table
  // holds it, whatever its encoding); print() widens each to its header's.
  unsigned column_widths_[6];
  std::optional<unsigned> full_in_width_;  // with the "Full in" column
};

// Sort order: higher state first, then less free space first, then by mount
// point.
int human_disk_entry_comparer(const human_entry& a, const human_entry& b);

}  // namespace volprobe
