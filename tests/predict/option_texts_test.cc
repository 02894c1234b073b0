// SPDX-License-Identifier: GPL-3.0-or-later
// The texts of --predict, --trend-window and --predict-gate: what each
// takes and the message of what it refuses.
#include <gtest/gtest.h>

#include <string>

#include "predict/predict.h"

namespace volprobe {
namespace {

using reader = std::variant<predict_settings, std::string> (*)(predict_settings, std::string_view);

// One row serves either outcome: a null refusal means the text is taken and expected is compared,
// otherwise expected is ignored and may stay {}.
struct text_case {
  reader read;
  const char* text;
  predict_settings expected;  // when taken
  const char* refusal;        // when refused
};

// Starts from the defaults, so a row names just the fields its option changes, and a reader that
// alters another field fails the comparison.
predict_settings with(auto change) {
  predict_settings s;
  change(s);
  return s;
}

constexpr const char* bad_horizons =
    "Invalid --predict horizons '%s': expected a duration such as 24h, or two such as 24h,4h "
    "(m minutes, h hours, d days)";
constexpr const char* bad_window =
    "Invalid --trend-window '%s': expected a duration from 10m to 7d such as 6h (m minutes, h "
    "hours, d days)";
constexpr const char* bad_gate =
    "Invalid --predict-gate '%s': expected a percentage (0–100%) of free space, or two such as "
    "40%,20%";

TEST(PredictOptionTexts, TakenOrRefusedNamingOptionAndText) {
  // The row for 24h,4h changes nothing but enabled, which pins those horizons as the defaults. A
  // single horizon sets the critical one to 0, whereas a single gate applies to both levels.
  // Horizons need a unit, so 24 is refused, but a gate may omit its percent sign. The window takes
  // its upper bound of 7d, 604800 seconds, and refuses 8d.
  const text_case cases[] = {
      {read_predict_horizons, "24h,4h", with([](auto& s) { s.enabled = true; }), nullptr},
      {read_predict_horizons, "2d,90m",
       with([](auto& s) { s.enabled = true, s.warn_horizon = 172800, s.crit_horizon = 5400; }),
       nullptr},
      {read_predict_horizons, "12h",
       with([](auto& s) { s.enabled = true, s.warn_horizon = 43200, s.crit_horizon = 0; }),
       nullptr},
      {read_predict_horizons, "abc", {}, bad_horizons},
      {read_predict_horizons, "24", {}, bad_horizons},
      {read_predict_horizons, "24h,", {}, bad_horizons},
      {read_predict_horizons, "-1h", {}, bad_horizons},
      {read_predict_horizons, "99999d", {}, bad_horizons},
      {read_trend_window, "3d", with([](auto& s) { s.window_seconds = 259200; }), nullptr},
      {read_trend_window, "45m", with([](auto& s) { s.window_seconds = 2700; }), nullptr},
      {read_trend_window, "0", {}, bad_window},
      {read_trend_window, "7d", with([](auto& s) { s.window_seconds = 604800; }), nullptr},
      {read_trend_window, "8d", {}, bad_window},
      {read_trend_window, "5m", {}, bad_window},
      {read_trend_window, "0h", {}, bad_window},
      {read_trend_window, "6 h", {}, bad_window},
      {read_predict_gates, "50%,10%", with([](auto& s) { s.warn_gate = 50, s.crit_gate = 10; }),
       nullptr},
      {read_predict_gates, "30", with([](auto& s) { s.warn_gate = 30, s.crit_gate = 30; }),
       nullptr},
      {read_predict_gates, "100%,0.5%",
       with([](auto& s) { s.warn_gate = 100, s.crit_gate = 0.5; }), nullptr},
      {read_predict_gates, "101%", {}, bad_gate},
      {read_predict_gates, "40%,120%", {}, bad_gate},
      {read_predict_gates, "-5%", {}, bad_gate},
      {read_predict_gates, "x", {}, bad_gate},
  };
  for (const text_case& c : cases) {
    // Each reader gets fresh default settings, so no row depends on an earlier one.
    const auto read = c.read(predict_settings{}, c.text);
    if (c.refusal) {
      std::string expected = c.refusal;
      // Plain text replacement rather than printf formatting, because the gate message holds other
      // percent signs. The first %s is the placeholder, and a message without one would make
      // replace throw.
      expected.replace(expected.find("%s"), 2, c.text);
      EXPECT_EQ(std::get<std::string>(read), expected) << c.text;
    } else {
      // std::get throws if the reader returned a message instead, so a wrongly refused text fails
      // the test too.
      EXPECT_EQ(std::get<predict_settings>(read), c.expected) << c.text;
    }
  }
}

}  // namespace
}  // namespace volprobe
