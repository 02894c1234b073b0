// SPDX-License-Identifier: GPL-3.0-or-later
// The status line: per-disk text, performance data and the line itself.
#include "check/status_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "runtime/name_escape.h"
#include "runtime/number_text.h"
#include "runtime/perfdata.h"

namespace volprobe {

namespace {

// 2^64: the level of a threshold that is not set.
constexpr double level_not_set = 18446744073709551616.0;

// The used-space level in output units at which the free-space thresholds
// (a units and a percentage range, either optional) alert.
double used_level(double total, const std::optional<range>& units_range,
                  const std::optional<range>& percent_range) {
  double level = units_range ? total - units_range->end : level_not_set;
  if (percent_range) {
    double by_percent = (1 - percent_range->end / 100) * total;
    level = std::fabs(level < by_percent ? level : by_percent);
  }
  return level;
}

}  // namespace

int64_t truncate_level(double value) {
  constexpr double limit = 9223372036854775808.0;  // 2^63
  if (!(value >= -limit && value < limit)) return INT64_MIN;
  return static_cast<int64_t>(value);
}

std::string_view disk_label(const report_format& s, const path_parameter& path) {
  if (path.group) return *path.group;
  const mount_entry& entry = *path.best_match;
  if (s.label_by_device || entry.mount_dir == "none") return entry.device;
  return entry.mount_dir;
}

namespace {

// " LABEL_time_left=SECONDSs;WARN:;CRIT:;0" for an estimate of `e`, with
// the horizons as levels; nothing without one.
void append_time_left(std::string& perf_texts, const predict_settings& s, std::string_view label,
                      const char* suffix, const std::optional<trend_estimate>& e) {
  const trend* t = e ? std::get_if<trend>(&*e) : nullptr;
  if (t == nullptr) return;
  perf_texts += ' ';
  append_floor_perfdata(perf_texts, std::string(label) + suffix, t->whole_seconds(),
                        "s", s.warn_horizon > 0, s.warn_horizon, s.crit_horizon > 0,
                        s.crit_horizon, 0);
}

// The three inode entries of --inode-perfdata, each after one space.
void append_inode_perfdata(std::string& perf_texts, const threshold_set& limits,
                           std::string_view label, const disk_figures& f) {
  const thresholds& inodes = limits[threshold_kind::freeinodes_percent];
  int64_t total_inodes = static_cast<int64_t>(f.total_inodes);
  perf_texts += ' ';
  append_perfdata(perf_texts, std::string(label) + "_inode_percent", truncate_level(f.used_inodes_pct),
                  "%", inodes.warning.has_value(),
                  inodes.warning ? truncate_level(inodes.warning->end) : 0,
                  inodes.critical.has_value(),
                  inodes.critical ? truncate_level(inodes.critical->end) : 0, true, 0, true,
                  100);
  perf_texts += ' ';
  append_perfdata(perf_texts, std::string(label) + "_inode_used",
                  static_cast<int64_t>(f.total_inodes - f.free_inodes), "", false, 0,
                  false, 0, true, 0, true, total_inodes);
  perf_texts += ' ';
  append_perfdata(perf_texts, std::string(label) + "_inode_free", static_cast<int64_t>(f.free_inodes),
                  "", false, 0, false, 0, true, 0, true, total_inodes);
}

}  // namespace

void append_disk_perfdata(std::string& perf_texts, const report_format& s,
                          const path_parameter& path, const disk_figures& f,
                          const disk_forecast* forecast) {
  const threshold_set& limits = *path.limits;
  std::string storage;
  const std::string_view label = shown_name(disk_label(s, path), storage);
  double total = static_cast<double>(f.total_units);
  const thresholds units = limits.in_unit(threshold_kind::freespace_units, s.output_unit.bytes);
  const thresholds& percent = limits[threshold_kind::freespace_percent];
  double warn = used_level(total, units.warning, percent.warning);
  double crit = used_level(total, units.critical, percent.critical);
  perf_texts += ' ';
  append_perfdata(perf_texts, label, static_cast<int64_t>(f.used_units),
                  s.output_unit.name, warn != level_not_set, truncate_level(warn),
                  crit != level_not_set, truncate_level(crit), true, 0, true,
                  static_cast<int64_t>(f.total_units));
  if (s.inode_perfdata) append_inode_perfdata(perf_texts, limits, label, f);
  if (forecast) {
    append_time_left(perf_texts, s.predict, label, "_time_left", forecast->space);
    append_time_left(perf_texts, s.predict, label, "_inode_time_left", forecast->inodes);
  }
}

namespace {

// Begins an entry: " STATE [" when -v marks a state other than OK (true
// then), and the blank before the label.
bool open_entry(std::string& disk_texts, const report_format& s, plugin_state disk_state) {
  const bool marked = disk_state != STATE_OK && s.verbose >= 1;
  if (marked) {
    disk_texts += ' ';
    disk_texts += state_text(disk_state);
    disk_texts += " [";
  }
  disk_texts += ' ';
  return marked;
}

// Ends an entry opened by open_entry: "]" when marked, ";", and a newline
// under -n.
void close_entry(std::string& disk_texts, const report_format& s, bool marked) {
  if (marked) disk_texts += ']';
  disk_texts += ';';
  if (s.newlines) disk_texts += '\n';
}

}  // namespace

void append_disk_text(std::string& disk_texts, const report_format& s,
                      const path_parameter& path, const disk_figures& f,
                      plugin_state disk_state, const disk_forecast* forecast) {
  if (disk_state == STATE_OK && s.errors_only && s.verbose == 0) return;
  // " %s [" (marked), " %s %.0f %s (%.2f%%", then " inode=-)%s;%s" or
  // " inode=%.0f%%)%s;%s", written piece by piece.
  const bool marked = open_entry(disk_texts, s, disk_state);
  append_escaped(disk_texts, disk_label(s, path));
  disk_texts += ' ';
  append_fixed(disk_texts, static_cast<double>(f.free_units), 0);
  disk_texts += ' ';
  disk_texts += s.output_unit.name;
  disk_texts += " (";
  append_fixed(disk_texts, f.free_pct, 2);
  disk_texts += '%';
  if (f.used_inodes_pct < 0) {
    disk_texts += " inode=-";
  } else {
    disk_texts += " inode=";
    append_fixed(disk_texts, f.free_inodes_pct, 0);
    disk_texts += '%';
  }
  if (forecast)
    if (const std::string words = forecast_text(*forecast, s.verbose); !words.empty()) {
      disk_texts += ", ";
      disk_texts += words;
    }
  disk_texts += ')';
  close_entry(disk_texts, s, marked);
}

void append_failed_text(std::string& disk_texts, const report_format& s, std::string_view text,
                        plugin_state disk_state) {
  const bool marked = open_entry(disk_texts, s, disk_state);
  disk_texts += text;
  close_entry(disk_texts, s, marked);
}

namespace {

// Hands the status line to `sink` piece by piece: "DISK %s%s%s|%s\n", or
// "DISK %s%s\n%s|%s\n" with -n, where each of the two texts ends at its
// first NUL; `disk_texts` and `perf_texts` hand their text to the sink they
// are given, in pieces. The texts are long: neither printf nor a joined copy
// is needed.
template <typename Sink, typename DiskTexts, typename PerfTexts>
void emit_status_line(const report_format& s, plugin_state overall_state, Sink sink,
                      DiskTexts disk_texts, PerfTexts perf_texts) {
  const char* header = s.errors_only && overall_state == STATE_OK ? "" : status_header_text;
  sink("DISK ");
  sink(state_text(overall_state));
  sink(header);
  if (s.newlines) sink("\n");
  auto as_c_text = [&](auto texts) {
    bool ended = false;
    texts([&](std::string_view piece) {
      if (ended) return;
      std::string_view cut = c_text(piece);
      ended = cut.size() != piece.size();
      sink(cut);
    });
  };
  as_c_text(disk_texts);
  sink("|");
  as_c_text(perf_texts);
  sink("\n");
}

const std::string* failure_of(const reported_disk& d) {
  return d.details ? d.details->failure : nullptr;
}

const disk_forecast* forecast_of(const reported_disk& d) {
  return d.details && d.details->forecast ? &*d.details->forecast : nullptr;
}

}  // namespace

void print_status_line(std::FILE* out, const report_format& s, plugin_state overall_state,
                       const std::vector<reported_disk>& disks) {
  std::string text;  // of one disk at a time
  auto each_disk = [&](auto append) {
    return [&, append](auto sink) {
      for (const reported_disk& d : disks) {
        text.clear();
        const disk_figures* sums = d.details && d.details->sums ? &*d.details->sums : nullptr;
        append(d, sums ? *sums : d.usage ? disk_figures_of(s, *d.usage) : disk_figures{});
        sink(text);
      }
    };
  };
  // The line goes out in blocks: a few large writes of a long line rather
  // than one per stream buffer, each of which wakes the reader of a pipe.
  constexpr size_t block_size = 1 << 15;
  std::string block;
  block.reserve(std::min(block_size, 256 + 160 * disks.size()));
  auto write_block = [&] {
    std::fwrite(block.data(), 1, block.size(), out);
    block.clear();
  };
  emit_status_line(
      s, overall_state,
      [&](std::string_view piece) {
        if (block.size() + piece.size() > block.capacity()) write_block();
        if (piece.size() > block.capacity())
          std::fwrite(piece.data(), 1, piece.size(), out);
        else
          block += piece;
      },
      each_disk([&](const reported_disk& d, const disk_figures& f) {
        if (const std::string* failure = failure_of(d))
          append_failed_text(text, s, *failure, d.state);
        else
          append_disk_text(text, s, *d.path, f, d.state, forecast_of(d));
      }),
      each_disk([&](const reported_disk& d, const disk_figures& f) {
        if (!failure_of(d)) append_disk_perfdata(text, s, *d.path, f, forecast_of(d));
      }));
  write_block();
}

}  // namespace volprobe
