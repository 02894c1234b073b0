// SPDX-License-Identifier: GPL-3.0-or-later
// The texts of --predict, --trend-window and --predict-gate: durations and
// percentages, one or two separated by a comma.
#include <charconv>
#include <optional>

#include "predict/predict.h"
#include "runtime/i18n.h"

namespace volprobe {

namespace {

// The longest duration taken: ten years, far from any overflow.
constexpr int64_t longest_duration = 3650LL * 86400;

// A whole number with m, h or d, greater than zero and at most ten years.
std::optional<int64_t> duration_seconds(std::string_view text) {
  if (text.size() < 2) return std::nullopt;
  int64_t per = 0;
  switch (text.back()) {
    case 'm': per = 60; break;
    case 'h': per = 3600; break;
    case 'd': per = 86400; break;
    default: return std::nullopt;
  }
  const std::string_view digits = text.substr(0, text.size() - 1);
  int64_t count = 0;
  const auto [end, err] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
  if (err != std::errc{} || end != digits.data() + digits.size() || digits.front() == '-' ||
      count <= 0 || count > longest_duration / per)
    return std::nullopt;
  return count * per;
}

// A percentage from 0 to 100, whole or with decimals, with or without "%".
std::optional<double> percentage(std::string_view text) {
  if (!text.empty() && text.back() == '%') text.remove_suffix(1);
  if (text.empty() || text.front() == '-' || text.front() == '+') return std::nullopt;
  double value = 0;
  const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value,
                                          std::chars_format::fixed);
  if (err != std::errc{} || end != text.data() + text.size() || !(value >= 0 && value <= 100))
    return std::nullopt;
  return value;
}

// The text before and after its first comma; no second part without one.
std::pair<std::string_view, std::optional<std::string_view>> split_pair(std::string_view text) {
  const size_t comma = text.find(',');
  if (comma == std::string_view::npos) return {text, std::nullopt};
  return {text.substr(0, comma), text.substr(comma + 1)};
}

std::string refusal(const char* format, std::string_view text) {
  return xasprintf(_(format), static_cast<int>(text.size()), text.data());
}

}  // namespace

std::variant<predict_settings, std::string> read_predict_horizons(predict_settings s,
                                                                  std::string_view text) {
  const auto [warn, crit] = split_pair(text);
  const std::optional<int64_t> warn_seconds = duration_seconds(warn);
  const std::optional<int64_t> crit_seconds = crit ? duration_seconds(*crit) : 0;
  if (!warn_seconds || !crit_seconds)
    return refusal(N_("Invalid --predict horizons '%.*s': expected a duration such as 24h, or "
                      "two such as 24h,4h (m minutes, h hours, d days)"),
                   text);
  s.enabled = true;
  s.warn_horizon = *warn_seconds;
  s.crit_horizon = *crit_seconds;
  return s;
}

std::variant<predict_settings, std::string> read_trend_window(predict_settings s,
                                                              std::string_view text) {
  // At least the two buckets a slope needs, at most the history kept.
  constexpr int64_t shortest_window = 2 * history::bucket_seconds;
  const std::optional<int64_t> seconds = duration_seconds(text);
  if (!seconds || *seconds < shortest_window || *seconds > history::span_seconds)
    return refusal(N_("Invalid --trend-window '%.*s': expected a duration from 10m to 7d "
                      "such as 6h (m minutes, h hours, d days)"),
                   text);
  s.window_seconds = *seconds;
  return s;
}

std::variant<predict_settings, std::string> read_predict_gates(predict_settings s,
                                                               std::string_view text) {
  const auto [warn, crit] = split_pair(text);
  const std::optional<double> warn_gate = percentage(warn);
  const std::optional<double> crit_gate = crit ? percentage(*crit) : warn_gate;
  if (!warn_gate || !crit_gate)
    return refusal(N_("Invalid --predict-gate '%.*s': expected a percentage (0–100%%) of free "
                      "space, or two such as 40%%,20%%"),
                   text);
  s.warn_gate = *warn_gate;
  s.crit_gate = *crit_gate;
  return s;
}

}  // namespace volprobe
