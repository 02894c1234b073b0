// SPDX-License-Identifier: GPL-3.0-or-later
// Time until full: from the history of one filesystem, the rate at which
// its used space (or its used inodes) grows and how long what is left
// lasts at that rate; from that, the state the horizons of --predict give.
// Pure: the history store reads and writes the buckets, the run hands them
// in with the time of the run, and nothing here asks the clock or a file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "history/history.h"
#include "runtime/runtime.h"

namespace volprobe {

// The two quantities a filesystem runs out of.
enum class trend_quantity { space, inodes };

// A rate of growth and the time left at that rate.
struct trend {
  double per_second = 0;    // units (bytes or inodes) more in use each second, > 0
  double seconds_left = 0;  // what is available now divided by the rate

  // The time left in whole seconds, rounded; the largest 64-bit value for
  // one beyond it.
  int64_t whole_seconds() const;
};

// Why there is no estimate.
struct no_trend {
  enum class cause {
    collecting,   // the window holds fewer than half its buckets
    not_growing,  // the rate is zero or negative
    read_only,    // nothing can fill a read-only mount
  };
  cause why = cause::collecting;
  int buckets = 0;         // collecting: the buckets the window holds
  int buckets_needed = 0;  // collecting: the buckets of the whole window

  friend bool operator==(const no_trend&, const no_trend&) = default;
};

using trend_estimate = std::variant<trend, no_trend>;

// What one estimate is made from.
struct trend_input {
  std::span<const history::bucket> buckets;  // in any order, with gaps
  int64_t now = 0;                          // the run's wall-clock time
  int64_t window_seconds = 6 * 3600;        // --trend-window
  uint64_t available = 0;  // available now: bytes for space, free inodes for inodes
  bool read_only = false;
};

// A rate of growth in units a second (> 0), or why there is none. It
// depends on the history alone, so that a run may keep it for the rest of
// the bucket it was estimated in and take only what is available now.
using rate_estimate = std::variant<double, no_trend>;

// The rate of `what` from the buckets of `in` (its available figure and
// read-only flag are not read): the Theil-Sen slope, as estimate_trend.
rate_estimate estimate_rate(const trend_input& in, trend_quantity what);

// The trend that `rate` gives with `available` units left: none on a
// read-only mount, whatever the history.
trend_estimate trend_at(const rate_estimate& rate, uint64_t available, bool read_only);

// The rates of space and inodes of one history; inodes only `with_inodes`
// (the fit is the costly part of a bucket's first run).
struct trend_rates {
  rate_estimate space;
  rate_estimate inodes;
  bool with_inodes = false;  // inodes was estimated

  friend bool operator==(const trend_rates&, const trend_rates&) = default;
};
trend_rates estimate_rates(const trend_input& in, bool with_inodes);

// The estimate for `what`: the Theil-Sen slope (the median of the slopes
// between every two buckets of the window) of the bucket maxima of used
// space or inodes. Buckets that start after `now` (a clock set back) or
// before the window are left out; a gap is no slope, only fewer buckets.
trend_estimate estimate_trend(const trend_input& in, trend_quantity what);

// --predict, --trend-window and --predict-gate as read.
struct predict_settings {
  bool enabled = false;               // --predict given
  int64_t warn_horizon = 24 * 3600;   // full within this many seconds: WARNING
  int64_t crit_horizon = 4 * 3600;    // ... CRITICAL; 0: no critical horizon
  double warn_gate = 40;              // a horizon alerts only while less than
  double crit_gate = 20;              // this percentage is free
  int64_t window_seconds = 6 * 3600;  // the history the rate is fitted to

  friend bool operator==(const predict_settings&, const predict_settings&) = default;
};

// The state the horizons give a filesystem with `free_pct` percent free:
// CRITICAL (WARNING) when it is full within the critical (warning) horizon
// while less than that horizon's gate is free; OK without an estimate.
plugin_state predicted_state(const predict_settings& s, const trend_estimate& e, double free_pct);

// What one filesystem (or a group, from its summed buckets) is, now and
// in its history, for a forecast.
struct forecast_input {
  std::span<const history::bucket> buckets;
  int64_t now = 0;
  uint64_t avail_bytes = 0;   // available to unprivileged users now
  uint64_t free_inodes = 0;
  double free_pct = 0;        // of space, as the thresholds judge it
  double free_inodes_pct = 0;
  bool read_only = false;
  bool with_inodes = false;   // inode thresholds are set: inodes are forecast too
};

// A filesystem's forecast: the estimates of space and, with inode
// thresholds, of inodes, and the worse of the states they give.
struct disk_forecast {
  trend_estimate space;
  std::optional<trend_estimate> inodes;
  plugin_state state = STATE_OK;

  // The sooner of the times left, and whether it is the inodes'; nullopt
  // without an estimate.
  struct soonest_end {
    double seconds_left;
    bool inodes;
  };
  std::optional<soonest_end> soonest() const;
};

disk_forecast forecast_disk(const predict_settings& s, const forecast_input& in);
// The same from rates estimated before (the buckets of `in` are not read).
disk_forecast forecast_from_rates(const predict_settings& s, const trend_rates& rates,
                                  const forecast_input& in);

// The buckets of a group: at every start that all members' histories hold,
// the sums of their figures. `members` may be in any order.
std::vector<history::bucket> summed_buckets(
    std::span<const std::span<const history::bucket>> members);

// "21h": the time left, rounded to whole seconds, in whole minutes under an
// hour, hours under two days, days up to 365 days (each rounded down);
// empty beyond, where a forecast says nothing.
std::string time_left_text(double seconds_left);
// The same as "full in 21h", translated.
std::string full_in_text(double seconds_left);

// The words of a forecast in an entry of the status text, after a comma:
// "full in 21h", "inodes full in 3h"; under -v without an estimate, why
// there is none (of space); empty otherwise.
std::string forecast_text(const disk_forecast& f, int verbose);

// The same for the "Full in" column of -H: the sooner time left ("21h"), or
// under -v why there is none.
std::string forecast_column(const disk_forecast& f, int verbose);

// Why there is no estimate, as -v says it: "collecting history: 35 of 72
// buckets", "not growing", "read-only"; translated.
std::string no_trend_text(const no_trend& why);

// Readers of the option texts: the settings with the option's figures in
// place, or the message that refuses the text (translated, naming the
// option and the text). A duration is a whole number with m (minutes), h
// (hours) or d (days), greater than zero.
std::variant<predict_settings, std::string> read_predict_horizons(predict_settings s,
                                                                  std::string_view text);
std::variant<predict_settings, std::string> read_trend_window(predict_settings s,
                                                              std::string_view text);
std::variant<predict_settings, std::string> read_predict_gates(predict_settings s,
                                                               std::string_view text);

}  // namespace volprobe
