// SPDX-License-Identifier: GPL-3.0-or-later
// What an estimate means for the run: the state of the horizons and gates,
// and the words the status text and -v give it.
#include "predict/predict.h"
#include "runtime/i18n.h"

namespace volprobe {

namespace {

constexpr int64_t minute = 60;
constexpr int64_t hour = 3600;
constexpr int64_t day = 86400;
// Beyond this a forecast is noise: nothing is shown.
constexpr double longest_shown = 365 * day;

bool alerts(const trend& t, int64_t horizon, double gate, double free_pct) {
  return horizon > 0 && t.whole_seconds() <= horizon && free_pct < gate;
}

// `seconds` rounded to a whole number, halves away from zero as llround
// rounds; the largest 64-bit value beyond it, the lowest below. Without the
// maths library, which every run would load for this one call.
int64_t rounded_seconds(double seconds) {
  constexpr double beyond = 9223372036854775808.0;  // 2^63
  if (!(seconds < beyond)) return INT64_MAX;
  if (!(seconds >= -beyond)) return INT64_MIN;
  // Exact: a double this large is whole, a smaller one's whole part and
  // remainder are doubles.
  const auto whole = static_cast<int64_t>(seconds);
  const double rest = seconds - static_cast<double>(whole);
  if (rest >= 0.5) return whole + 1;
  if (rest <= -0.5) return whole - 1;
  return whole;
}

}  // namespace

int64_t trend::whole_seconds() const { return rounded_seconds(seconds_left); }

plugin_state predicted_state(const predict_settings& s, const trend_estimate& e, double free_pct) {
  const trend* t = std::get_if<trend>(&e);
  if (t == nullptr) return STATE_OK;
  if (alerts(*t, s.crit_horizon, s.crit_gate, free_pct)) return STATE_CRITICAL;
  if (alerts(*t, s.warn_horizon, s.warn_gate, free_pct)) return STATE_WARNING;
  return STATE_OK;
}

std::string time_left_text(double seconds_left) {
  if (!(seconds_left >= 0) || seconds_left > longest_shown) return {};
  // Whole seconds first: a rate fitted in floating point leaves 5 hours as
  // 17999.999... seconds.
  const int64_t seconds = rounded_seconds(seconds_left);
  const char* unit = "d";
  int64_t per = day;
  if (seconds < hour) {
    unit = "m";
    per = minute;
  } else if (seconds < 2 * day) {
    unit = "h";
    per = hour;
  }
  return xasprintf("%lld%s", static_cast<long long>(seconds / per), unit);
}

std::string full_in_text(double seconds_left) {
  const std::string left = time_left_text(seconds_left);
  return left.empty() ? left : xasprintf(_("full in %s"), left.c_str());
}

std::string no_trend_text(const no_trend& why) {
  switch (why.why) {
    case no_trend::cause::collecting:
      return xasprintf(_("collecting history: %d of %d buckets"), why.buckets,
                       why.buckets_needed);
    case no_trend::cause::not_growing: return _("not growing");
    case no_trend::cause::read_only: return _("read-only");
  }
  return {};
}

}  // namespace volprobe
