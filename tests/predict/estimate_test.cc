// SPDX-License-Identifier: GPL-3.0-or-later
// The estimate over synthetic histories: what each shape of use gives as
// state, status text and time left with the default horizons and gates.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "predict/predict.h"

namespace volprobe {
namespace {

constexpr int64_t now = 1798761600;  // 2027-01-01 00:00 UTC, a bucket start
constexpr double GiB = 1024.0 * 1024 * 1024;
constexpr int64_t hour = 3600;
constexpr int64_t day = 86400;

// Used GiB at `ago` seconds before now; nullopt where no run measured.
using shape = std::function<std::optional<double>(int64_t ago)>;

// The buckets of `span` seconds up to now of a 100 GiB filesystem, fullest
// reading `used(ago)`; `clock_offset` moves every bucket (the clock of the
// runs that wrote them). A resize changes only what is available now.
std::vector<history::bucket> history(const shape& used, int64_t span, int64_t clock_offset = 0) {
  // Buckets come out oldest first, from now - span + bucket_seconds up to the one that starts at
  // now. A span of six hours gives 72 of them.
  std::vector<history::bucket> buckets;
  for (int64_t ago = span - history::bucket_seconds; ago >= 0; ago -= history::bucket_seconds) {
    const std::optional<double> gib = used(ago);
    // A skipped bucket leaves a hole in the start times rather than a zero reading, which would
    // look like an empty disk.
    if (!gib) continue;
    const auto bytes = static_cast<uint64_t>(*gib * GiB);
    // The subtraction is unsigned, so a shape has to stay at or below 100 GiB or the available
    // bytes wrap round.
    buckets.push_back({now - ago + clock_offset, static_cast<uint64_t>(100 * GiB) - bytes,
                       bytes, 1000, 1000});
  }
  return buckets;
}

// Climbs from 0 towards gib_per_day and drops back once a day. At ago = 0 the sum is day + 3h,
// which the modulo turns into three hours since the rotation. At ago = 3h it is exactly one day,
// so 0, and one bucket earlier it is still just below the peak.
double sawtooth(int64_t ago, double gib_per_day) {
  const int64_t since_rotation = ((day - ago % day) + 3 * hour) % day;  // rotated at 21:00
  return gib_per_day * static_cast<double>(since_rotation) / day;
}

struct history_case {
  const char* name;
  std::vector<history::bucket> buckets;
  int64_t window;
  // Set apart from the buckets on purpose: the growth shapes end at 70 GiB used, but 21.5 GiB here
  // at 1 GiB an hour must give 21.5 hours, not the 30 that the last bucket would suggest.
  double avail_gib;    // available now
  // Usually the same number as avail_gib because the filesystem holds 100 GiB. In the resize case
  // 121.5 GiB is 60.75% of 200 GiB.
  double free_pct;     // free now
  plugin_state state;  // with 24h,4h and 40%,20%
  const char* text;    // full_in_text, or no_trend_text without an estimate
  int64_t minutes_left;  // rounded to whole minutes; -1 without an estimate
};

std::vector<history_case> cases() {
  const int64_t w6h = 6 * hour;
  const int64_t w3d = 3 * day;
  const auto growth = [](double per_hour) {
    return [per_hour](int64_t ago) -> std::optional<double> {
      return 70 - per_hour * static_cast<double>(ago) / hour;
    };
  };
  // minutes_left follows from avail_gib and the expected rate: 15 GiB at 10 an hour is 1.5 hours,
  // or 90 minutes. The plain rotation at 30 GiB and 45 days implies 2/3 GiB a day. Adding 2 GiB a
  // day of net growth makes that 2.67, and 30 / 2.67 is 11.25 days, or 16200 minutes. In the
  // compaction case the 30 GiB drop must leave the rate at 1 GiB an hour, so 55 GiB last 55 hours.
  return {
      {"steady growth", history(growth(1), w6h), w6h, 21.5, 21.5, STATE_WARNING, "full in 21h",
       1290},
      {"runaway fill", history(growth(10), w6h), w6h, 15, 15, STATE_CRITICAL, "full in 1h", 90},
      {"runaway fill above the gates", history(growth(10), w6h), w6h, 45, 45, STATE_OK,
       "full in 4h", 270},
      {"daily log rotation",
       history([](int64_t ago) { return 60 + sawtooth(ago, 6); }, w3d), w3d, 30, 30, STATE_OK,
       "full in 45d", 64800},
      {"rotation with net growth",
       history([](int64_t ago) { return 60 + sawtooth(ago, 6) - 2.0 * ago / day; }, w3d), w3d,
       30, 30, STATE_OK, "full in 11d", 16200},
      {"nightly backup spike",
       history([](int64_t ago) { return ago % day >= 2 * hour && ago % day < 4 * hour ? 90 : 70; },
               w3d),
       w3d, 10, 10, STATE_OK, "not growing", -1},
      {"compaction an hour ago",
       history([](int64_t ago) { return 75 - 1.0 * ago / hour - (ago < hour ? 30 : 0); }, w6h),
       w6h, 55, 55, STATE_OK, "full in 2d", 3300},
      {"a resize keeps the rate of use",
       history(growth(1), w6h), w6h, 121.5, 60.75, STATE_OK, "full in 5d", 7290},
      {"a gap of two hours",
       history([](int64_t ago) -> std::optional<double> {
         // Drops 24 of the 72 buckets, which still leaves more than the half window that an
         // estimate takes: 36 buckets are enough and 35 are not. The lambda spells out its return
         // type because nullopt and a double would deduce two different ones.
         if (ago >= 2 * hour && ago < 4 * hour) return std::nullopt;
         // The factor 1.0 comes first so that the division is not between integers, which would
         // turn the line into hourly steps.
         return 70 - 1.0 * ago / hour;
       }, w6h),
       w6h, 21.5, 21.5, STATE_WARNING, "full in 21h", 1290},
      {"clock set back two hours",
       history([](int64_t ago) { return 72 - 1.0 * ago / hour; }, w6h + 2 * hour, 2 * hour), w6h,
       21.5, 21.5, STATE_WARNING, "full in 21h", 1290},
      {"clock set forward two hours",
       history(growth(1), w6h - 2 * hour, -2 * hour), w6h, 21.5, 21.5, STATE_WARNING,
       "full in 21h", 1290},
      {"clock set forward a day", history(growth(1), w6h, -day), w6h, 21.5, 21.5, STATE_OK,
       "collecting history: 0 of 72 buckets", -1},
      {"too little history", history(growth(1), 35 * history::bucket_seconds), w6h, 21.5, 21.5,
       STATE_OK, "collecting history: 35 of 72 buckets", -1},
      {"half the window", history(growth(1), 36 * history::bucket_seconds), w6h, 21.5, 21.5,
       STATE_WARNING, "full in 21h", 1290},
      {"shrinking", history(growth(-1), w6h), w6h, 21.5, 21.5, STATE_OK, "not growing", -1},
      {"no change", history(growth(0), w6h), w6h, 1, 1, STATE_OK, "not growing", -1},
      {"slower than a year", history(growth(0.001), w6h), w6h, 21.5, 21.5, STATE_OK, "", 1290000},
  };
}

class EstimateTrend : public testing::TestWithParam<history_case> {};

// The state is checked before the branch because predicted_state takes the whole estimate, so a
// history without a trend has to give STATE_OK there as well.
TEST_P(EstimateTrend, StateTextAndTimeLeft) {
  const history_case& c = GetParam();
  const trend_input in{c.buckets, now, c.window, static_cast<uint64_t>(c.avail_gib * GiB), false};
  const trend_estimate e = estimate_trend(in, trend_quantity::space);
  EXPECT_EQ(predicted_state(predict_settings{}, e, c.free_pct), c.state);
  if (const trend* t = std::get_if<trend>(&e)) {
    EXPECT_EQ(full_in_text(t->seconds_left), c.text);
    EXPECT_EQ(std::llround(t->seconds_left / 60), c.minutes_left);
  } else {
    EXPECT_EQ(no_trend_text(std::get<no_trend>(e)), c.text);
    // Catches a row that lists a time left although the estimate gave none.
    EXPECT_EQ(-1, c.minutes_left);
  }
}

// The prefix makes the suite Histories/EstimateTrend, so the plain tests below can use the name
// EstimateTrend without a clash.
INSTANTIATE_TEST_SUITE_P(Histories, EstimateTrend, testing::ValuesIn(cases()),
                         [](const auto& info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names and needs them unique, so two case names must not differ in
                           // punctuation or spaces alone.
                           std::string name = info.param.name;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

// The history grows 1 GiB an hour and would give a trend on a writable mount. The last input field
// alone turns it into no_trend.
TEST(EstimateTrend, ReadOnlyMountHasNone) {
  const std::vector<history::bucket> buckets =
      history([](int64_t ago) { return 70 - 1.0 * ago / hour; }, 6 * hour);
  const trend_estimate e =
      estimate_trend({buckets, now, 6 * hour, static_cast<uint64_t>(GiB), true}, trend_quantity::space);
  EXPECT_EQ(no_trend_text(std::get<no_trend>(e)), "read-only");
}

TEST(EstimateTrend, InodesFromTheirOwnColumn) {
  std::vector<history::bucket> buckets;
  // These buckets run newest first, the reverse of history(), and must give the same kind of
  // answer.
  for (int64_t ago = 0; ago < 6 * hour; ago += history::bucket_seconds)
    buckets.push_back({now - ago, 0, 500, 0, static_cast<uint64_t>(10000 - ago / 36)});
  // 500 free inodes at 100 an hour last 5 hours, or 18000 seconds. Used space stays at 500 in each
  // bucket, so reading the wrong column would find no growth and std::get would throw.
  const trend_estimate e =
      estimate_trend({buckets, now, 6 * hour, 500, false}, trend_quantity::inodes);
  EXPECT_EQ(std::llround(std::get<trend>(e).seconds_left), 18000);  // 100 inodes an hour
}

struct horizon_case {
  double seconds_left, free_pct;
  plugin_state state;
};

// A horizon includes its own value and a gate does not: exactly 4 hours at 19.9% is critical, one
// second more is a warning, and exactly 20% free is a warning too. Little time at 40% free, or
// little space with more than 24 hours left, stays OK.
TEST(PredictedState, HorizonAndGateBothNeeded) {
  predict_settings s;  // 24h,4h; 40%,20%
  const horizon_case cases[] = {
      {4 * 3600, 19.9, STATE_CRITICAL}, {4 * 3600 + 1, 19.9, STATE_WARNING},
      {4 * 3600, 20, STATE_WARNING},    {24 * 3600, 39.9, STATE_WARNING},
      {24 * 3600 + 1, 5, STATE_OK},     {60, 40, STATE_OK},
  };
  for (const horizon_case& c : cases)
    EXPECT_EQ(predicted_state(s, trend{1, c.seconds_left}, c.free_pct), c.state)
        << c.seconds_left << " s at " << c.free_pct << "%";
  s.crit_horizon = 0;  // --predict=24h: no critical horizon
  EXPECT_EQ(predicted_state(s, trend{1, 60}, 1), STATE_WARNING);
}

TEST(TrendWholeSeconds, HalvesAwayFromZeroAndTheLargestBeyond) {
  struct row {
    double seconds;
    int64_t whole;
  };
  // The first and the 2^52 + 1 rows fail if rounding is done by adding 0.5 and taking the floor,
  // since the sum itself rounds up to the next whole number. The last two have no int64_t value,
  // and casting them directly would be undefined.
  const row rows[] = {
      {0.49999999999999994, 0},  // the largest double below a half
      {0.5, 1},
      {2.5, 3},
      {-2.5, -3},
      {86399.4, 86399},
      {4503599627370497.0, 4503599627370497},  // 2^52 + 1, whole already
      {1e300, INT64_MAX},
      {std::nan(""), INT64_MAX},
  };
  // The extra parentheses keep the comma inside the braces from splitting the macro argument.
  for (const row& r : rows) EXPECT_EQ((trend{1, r.seconds}.whole_seconds()), r.whole) << r.seconds;
}

TEST(FullInText, WholeUnitsRoundedDown) {
  // Hours run up to 47 and days begin at 48 hours, so one second below two days reads 47h.
  // Anything past 365 days gives an empty text.
  const std::pair<double, const char*> cases[] = {
      {0, "full in 0m"},          {3599, "full in 59m"},      {3600, "full in 1h"},
      {2 * 86400 - 1, "full in 47h"}, {2 * 86400, "full in 2d"}, {365 * 86400.0, "full in 365d"},
      {365 * 86400.0 + 1, ""},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(full_in_text(seconds), text) << seconds;
}

// Starts 0 and 900 are each held by one member and drop out, as a partial sum would look like a
// sudden change in use. At 300 the columns add up to 9 + 20 = 29, 2 + 4 = 6, 99 + 50 = 149 and 6 +
// 1 = 7.
TEST(SummedBuckets, AStartEveryMemberHoldsIsSummed) {
  const std::vector<history::bucket> a = {{0, 10, 1, 100, 5}, {300, 9, 2, 99, 6}, {600, 8, 3, 98, 7}};
  const std::vector<history::bucket> b = {{300, 20, 4, 50, 1}, {600, 19, 5, 49, 2}, {900, 1, 1, 1, 1}};
  const std::span<const history::bucket> members[] = {a, b};
  EXPECT_EQ(summed_buckets(members), (std::vector<history::bucket>{{300, 29, 6, 149, 7},
                                                                   {600, 27, 8, 147, 9}}));
}

TEST(ForecastDisk, InodesOnlyWithInodeThresholdsAndTheWorseStateWins) {
  // Space grows 1 GiB an hour with 30 GiB left: full in 30h, beyond the
  // warning horizon. Inodes grow 100 an hour with 300 left (3% free): full
  // in 3h, CRITICAL.
  std::vector<history::bucket> buckets;
  for (int64_t ago = 0; ago < 6 * hour; ago += history::bucket_seconds)
    buckets.push_back({now - ago, 0, static_cast<uint64_t>((70 - 1.0 * ago / hour) * GiB), 0,
                       static_cast<uint64_t>(9700 - ago / 36)});
  forecast_input in{buckets, now, static_cast<uint64_t>(30 * GiB), 300, 30, 3, false, false};
  // At 30% free the warning gate is passed, so the 30 hours against a 24 hour horizon are what
  // keep this OK.
  const disk_forecast space_only = forecast_disk(predict_settings{}, in);
  EXPECT_FALSE(space_only.inodes);
  EXPECT_EQ(space_only.state, STATE_OK);
  EXPECT_EQ(forecast_text(space_only, 0), "full in 30h");
  // The rest of the input stays the same, so the change in state and text comes from the inodes
  // alone.
  in.with_inodes = true;
  const disk_forecast both = forecast_disk(predict_settings{}, in);
  EXPECT_EQ(both.state, STATE_CRITICAL);
  EXPECT_EQ(forecast_text(both, 0), "inodes full in 3h");
  EXPECT_EQ(forecast_column(both, 0), "3h");
}

}  // namespace
}  // namespace volprobe
