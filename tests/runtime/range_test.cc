// SPDX-License-Identifier: GPL-3.0-or-later
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "runtime/runtime.h"
#include "support/exit_capture.h"

namespace volprobe {
namespace {

// Parses threshold range texts and applies the resulting ranges to values. check_range answers 1
// for an alert and 0 for quiet, and get_status turns a warning and a critical range into one
// plugin state. The tables pair each text with values on both sides of its bounds, and the field
// test pins what the parser stored.
constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();
constexpr double huge = 1e300;

struct RangeCase {
  const char* text;
  std::vector<double> alerting;
  std::vector<double> quiet;
};

TEST(CheckRange, RangeTextsAgainstValues) {
  // Bounds belong to the range, so "10" is quiet at 0 and at 10. NaN lies inside no range with a
  // finite bound: "10" alerts on it and "@10" does not. "~:" compares nothing, so even NaN counts
  // as inside.
  const RangeCase cases[] = {
      {"10", {-0.1, 10.1, -huge, huge, nan_value}, {0, 5, 10}},
      {"10:", {9.99, -huge}, {10, 11, huge}},
      {"~:10", {10.1, huge}, {10, -huge, 0}},
      {"10:20", {9.9, 20.1}, {10, 15, 20}},
      {"@10:20", {10, 15, 20}, {9.9, 20.1}},
      {"@10%", {0, 5, 10}, {10.1, -1}},
      {"@10", {0, 10}, {nan_value, -1}},
      {"", {-0.5, -huge}, {0, huge}},
      {"20:", {19}, {20}},
      {"~5:10", {10.1}, {-huge, 4, 10}},
      {"1:2:3", {0.9, 2.5, 3}, {1, 2}},
      {"@", {0, 1, huge}, {-0.1, -huge}},
      {"~:", {}, {-huge, 0, huge, nan_value}},
      {"@~:", {-huge, 0, huge, nan_value}, {}},
      {"abc", {-1, 1}, {0}},
      {"  5GB", {5.1}, {0, 5}},
      {"~:nan", {-huge, 0, huge}, {}},
  };
  for (const auto& c : cases) {
    const std::optional<range> r = parse_range_string(c.text);
    ASSERT_TRUE(r) << c.text;
    for (double v : c.alerting) EXPECT_EQ(check_range(v, *r), 1) << c.text << " " << v;
    for (double v : c.quiet) EXPECT_EQ(check_range(v, *r), 0) << c.text << " " << v;
  }
}

TEST(ParseRangeString, RejectsEndBelowStartAndNanEnd) {
  // With a start in force the end must compare as not below it, which NaN never does; "~:nan"
  // parses because it has no start.
  for (const char* text : {"20:10", "nan", "@nan", "5:nan", "1:0.5", "@3:-3"})
    EXPECT_FALSE(parse_range_string(text)) << text;
}

TEST(ParseRangeString, ReadsTheBoundsAndFlags) {
  struct Fields {
    const char* text;
    double start;
    bool start_unbounded;
    double end;
    bool end_unbounded;
    bool alert_inside;
  };
  // An unbounded side keeps the value 0, and text after "~" is ignored: "~5:10" stores start 0,
  // not 5.
  const Fields cases[] = {
      {"10", 0, false, 10, false, false},
      {"10:", 10, false, 0, true, false},
      {"~5:10", 0, true, 10, false, false},
      {"1:2:3", 1, false, 2, false, false},
      {"@", 0, false, 0, true, true},
      {"abc", 0, false, 0, false, false},
      {"@-2.5:1e1", -2.5, false, 10, false, true},
  };
  for (const auto& c : cases) {
    const std::optional<range> r = parse_range_string(c.text);
    ASSERT_TRUE(r) << c.text;
    EXPECT_EQ(r->start, c.start) << c.text;
    EXPECT_EQ(r->start_unbounded, c.start_unbounded) << c.text;
    EXPECT_EQ(r->end, c.end) << c.text;
    EXPECT_EQ(r->end_unbounded, c.end_unbounded) << c.text;
    EXPECT_EQ(r->alert_inside, c.alert_inside) << c.text;
  }
}

TEST(GetStatus, NoRangesIsAlwaysOk) {
  const thresholds t;
  for (double v : {-huge, 0.0, huge, nan_value}) EXPECT_EQ(get_status(v, t), STATE_OK);
}

TEST(GetStatus, CriticalIsTestedFirst) {
  // At 30 only the first range, 0 to 50, alerts, hence WARNING.
  const thresholds t{parse_range_string("@0:50"), parse_range_string("@0:20"), {}, {}};
  EXPECT_EQ(get_status(10, t), STATE_CRITICAL);  // both alert
  EXPECT_EQ(get_status(30, t), STATE_WARNING);
  EXPECT_EQ(get_status(60, t), STATE_OK);
}

}  // namespace
}  // namespace volprobe
