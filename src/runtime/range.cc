// SPDX-License-Identifier: GPL-3.0-or-later
// Range texts, thresholds records and their evaluation.
#include <locale.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/number_text.h"
#include "runtime/runtime.h"

namespace volprobe {

namespace {

// A number of a range text, read as strtod reads it, with "." as the decimal
// point in every locale, so that a configuration reads the same under any
// locale; the current locale's own decimal separator ("10,5" in German) is
// taken as well. Of the two readings, the one that takes more of the text
// counts.
double read_number(const char* text) {
  static const locale_t c_locale = newlocale(LC_NUMERIC_MASK, "C", locale_t{});
  char* local_end = nullptr;
  const double local = std::strtod(text, &local_end);
  if (c_locale == locale_t{}) return local;
  char* c_end = nullptr;
  const double c = strtod_l(text, &c_end, c_locale);
  return local_end > c_end ? local : c;
}

}  // namespace

std::optional<range> parse_range_string(std::string_view text) {
  // The text is read as a C string: it ends at the first NUL.
  const std::string copy(c_text(text));
  const char* rest = copy.c_str();
  range r;
  if (*rest == '@') {
    r.alert_inside = true;
    ++rest;
  }
  if (const char* colon = std::strchr(rest, ':')) {
    if (*rest == '~') {
      r.start_unbounded = true;  // what follows the tilde up to the colon is ignored
    } else {
      r.start = read_number(rest);
      r.start_unbounded = false;
    }
    rest = colon + 1;
  }
  if (*rest == '\0') return r;  // an open upper end is always accepted
  r.end = read_number(rest);
  r.end_unbounded = false;
  if (r.start_unbounded || r.end >= r.start) return r;
  return std::nullopt;  // end below start, or NaN in the comparison
}

int check_range(double value, const range& r) {
  bool within;
  if (!r.start_unbounded && !r.end_unbounded)
    within = r.start <= value && value <= r.end;
  else if (!r.end_unbounded)
    within = value <= r.end;
  else if (!r.start_unbounded)
    within = value >= r.start;
  else
    within = true;
  return within == r.alert_inside ? 1 : 0;
}

plugin_state get_status(double value, const thresholds& t) {
  if (t.critical && check_range(value, *t.critical)) return STATE_CRITICAL;
  if (t.warning && check_range(value, *t.warning)) return STATE_WARNING;
  return STATE_OK;
}

}  // namespace volprobe
