// SPDX-License-Identifier: GPL-3.0-or-later
// What an estimate means for the run: the state of the horizons and gates,
// and the words the status text and -v give it.
#include "predict/predict.h"
#include "runtime/i18n.h"

namespace volprobe {

namespace {

constexpr double minute = 60;
constexpr double hour = 3600;
constexpr double day = 86400;
// Beyond this a forecast is noise: nothing is shown.
constexpr double longest_shown = 365 * day;

bool alerts(const trend& t, int64_t horizon, double gate, double free_pct) {
  return horizon > 0 && t.seconds_left <= static_cast<double>(horizon) && free_pct < gate;
}

}  // namespace

plugin_state predicted_state(const predict_settings& s, const trend_estimate& e, double free_pct) {
  const trend* t = std::get_if<trend>(&e);
  if (t == nullptr) return STATE_OK;
  if (alerts(*t, s.crit_horizon, s.crit_gate, free_pct)) return STATE_CRITICAL;
  if (alerts(*t, s.warn_horizon, s.warn_gate, free_pct)) return STATE_WARNING;
  return STATE_OK;
}

std::string time_left_text(double seconds_left) {
  if (!(seconds_left >= 0) || seconds_left > longest_shown) return {};
  const char* unit = "d";
  double per = day;
  if (seconds_left < hour) {
    unit = "m";
    per = minute;
  } else if (seconds_left < 2 * day) {
    unit = "h";
    per = hour;
  }
  return xasprintf("%lld%s", static_cast<long long>(seconds_left / per), unit);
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
