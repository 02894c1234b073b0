// SPDX-License-Identifier: GPL-3.0-or-later
// One performance-data entry: label=VALUEunit;WARN;CRIT;MIN;MAX.
#include "runtime/perfdata.h"

#include "runtime/byte_words.h"
#include "runtime/number_text.h"

namespace volprobe {

namespace {

// "label=VALUEunit;", the label quoted when it holds an apostrophe, "=" or a
// space.
void append_value(std::string& out, std::string_view label, int64_t value, std::string_view unit) {
  // The search stopping short of the label's end means one of the three characters is in it: "a b"
  // is written as 'a b'=, while "ab" stays bare.
  const bool quoted = length_before_any<'\'', '=', ' '>(label) < label.size();
  if (quoted) out += '\'';
  out += label;
  if (quoted) out += '\'';
  out += '=';
  append_int(out, value);
  out += unit;
  out += ';';
}

}  // namespace

void append_perfdata(std::string& out, std::string_view label, int64_t value,
                     std::string_view unit, bool warn_set, int64_t warn, bool crit_set,
                     int64_t crit, bool min_set, int64_t min, bool max_set, int64_t max) {
  append_value(out, label, value, unit);
  // An unset level leaves its field empty but keeps its semicolon, so later fields hold their
  // position: x at 5 MB with only crit 9 and min 0 gives x=5MB;;9;0.
  if (warn_set) append_int(out, warn);
  out += ';';
  if (crit_set) append_int(out, crit);
  out += ';';
  if (min_set) append_int(out, min);
  // MAX brings its own separator, so an entry without one ends right after the MIN field.
  if (max_set) {
    out += ';';
    append_int(out, max);
  }
}

void append_floor_perfdata(std::string& out, std::string_view label, int64_t value,
                           std::string_view unit, bool warn_set, int64_t warn, bool crit_set,
                           int64_t crit, int64_t min) {
  append_value(out, label, value, unit);
  // The colon makes the level a range open upwards, "10:", which alerts below 10; an unset level
  // drops number and colon together.
  if (warn_set) {
    append_int(out, warn);
    out += ':';
  }
  out += ';';
  if (crit_set) {
    append_int(out, crit);
    out += ':';
  }
  out += ';';
  append_int(out, min);
}

}  // namespace volprobe
