// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "runtime/perfdata.h"

#include <string>
#include <string_view>

namespace volprobe {
namespace {

// Each limit comes as a flag followed by its value, in the order append_perfdata takes them. The
// string starts with seven characters of other text, which are checked and then cut off, so
// callers compare the appended part alone.
std::string perfdata(std::string_view label, int64_t value, std::string_view unit,
                     bool warn_set, int64_t warn, bool crit_set, int64_t crit, bool min_set,
                     int64_t min, bool max_set, int64_t max) {
  std::string out = "before ";
  append_perfdata(out, label, value, unit, warn_set, warn, crit_set, crit, min_set, min,
                  max_set, max);
  EXPECT_EQ(out.substr(0, 7), "before ") << "appended to what was there";
  return out.substr(7);
}

// Holds the flags alone; the limits are the same for each row, 80, 90, 0 and 100, passed by the
// loop in Layout.
struct PerfCase {
  const char* label;
  int64_t value;
  const char* unit;
  bool warn_set, crit_set, min_set, max_set;
  const char* expected;
};

TEST(Perfdata, Layout) {
  // An unset warning, critical or minimum leaves its field empty but keeps its semicolon, while an
  // unset maximum drops the semicolon too: no limits at all gives three semicolons, not four. A
  // blank, "=" or single quote puts the label in quotes, and a quote inside is not doubled; a tab,
  // ";" or "|" does not quote it.
  const PerfCase cases[] = {
      {"/", 12, "MB", true, true, true, true, "/=12MB;80;90;0;100"},
      {"/", 12, "MB", false, false, true, true, "/=12MB;;;0;100"},
      {"/", 12, "MB", true, true, false, true, "/=12MB;80;90;;100"},
      {"/", 12, "MB", true, true, true, false, "/=12MB;80;90;0"},
      {"/", 12, "MB", false, false, false, false, "/=12MB;;;"},
      {"/mnt/my disk", 12, "MB", true, true, true, true, "'/mnt/my disk'=12MB;80;90;0;100"},
      {"a=b", 12, "MB", true, true, true, true, "'a=b'=12MB;80;90;0;100"},
      {"a\tb", 12, "MB", true, true, true, true, "a\tb=12MB;80;90;0;100"},
      {"a;b|c", 12, "MB", false, false, false, false, "a;b|c=12MB;;;"},
      {"it's", 12, "MB", true, true, true, true, "'it's'=12MB;80;90;0;100"},
      {"/", 12, "", true, true, true, true, "/=12;80;90;0;100"},
      {"/", -5, "MB", true, true, true, true, "/=-5MB;80;90;0;100"},
      {"", 12, "MB", true, true, true, true, "=12MB;80;90;0;100"},
      // Labels longer than a word, the byte that quotes them in each word.
      {"/srv/volumes/archive", 12, "MB", false, false, false, false,
       "/srv/volumes/archive=12MB;;;"},
      {"/srv/vol umes/archive", 12, "MB", false, false, false, false,
       "'/srv/vol umes/archive'=12MB;;;"},
      {"/srv/volumes/arc=hive", 12, "MB", false, false, false, false,
       "'/srv/volumes/arc=hive'=12MB;;;"},
      {"/srv/volumes/archive'", 12, "MB", false, false, false, false,
       "'/srv/volumes/archive''=12MB;;;"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(perfdata(c.label, c.value, c.unit, c.warn_set, 80, c.crit_set, 90, c.min_set, 0,
                       c.max_set, 100),
              c.expected)
        << c.label;
  }
}

TEST(Perfdata, FullSigned64BitValuesAndUnsetFlagsIgnoreTheirValues) {
  // The critical value 7 is passed with its flag off, so its field must stay empty between the
  // warning and the minimum.
  EXPECT_EQ(perfdata("/", INT64_MAX, "B", true, INT64_MIN, false, 7, true, -1, true,
                     1234567890123),
            "/=9223372036854775807B;-9223372036854775808;;-1;1234567890123");
}

}  // namespace
}  // namespace volprobe
