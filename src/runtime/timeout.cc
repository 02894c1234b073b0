// SPDX-License-Identifier: GPL-3.0-or-later
// The run timeout settings, the -t value syntax and the integer tests.
#include "runtime/timeout.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "runtime/i18n.h"
#include "runtime/keyword.h"
#include "runtime/number_text.h"
#include "runtime/runtime.h"
#include "runtime/usage.h"

namespace volprobe {

// Turns timeout option texts into seconds and a state code, and holds the process-wide settings.
// Each option has one text reader behind two entry points: the parse_ function ends the run
// through usage4 on a bad value, while the read_ function signals refusal by its result and
// touches no global. parse_timeout_string stores a given state itself but only returns the
// interval, leaving timeout_interval as it was. Number checks go through is_integer, which bounds
// a value to int before a strtol result is narrowed.
int timeout_interval = 10;
int timeout_state = STATE_CRITICAL;
int query_timeout = 0;
bool keep_going = false;

int kept_query_seconds(const timeout_values& values) {
  // An interval of 10 gives 5; an interval of 1 halves to 0 and is raised to 1.
  return values.query_timeout > 0 ? values.query_timeout : std::max(values.interval / 2, 1);
}

int kept_query_seconds() {
  return kept_query_seconds({timeout_interval, timeout_state, query_timeout, keep_going});
}

namespace {

// The pieces between runs of ':'; empty pieces are skipped.
std::vector<std::string> colon_pieces(const std::string& text) {
  std::vector<std::string> pieces;
  size_t pos = 0;
  // "10::2" gives "10" and "2"; a trailing ':' adds no piece.
  while ((pos = text.find_first_not_of(':', pos)) != std::string::npos) {
    size_t end = text.find(':', pos);
    if (end == std::string::npos) end = text.size();
    pieces.push_back(text.substr(pos, end - pos));
    pos = end;
  }
  return pieces;
}

// What a -t value says: the seconds when it gives them, the state text when
// it has one, and whether its seconds are bad.
struct timeout_text {
  std::optional<int> seconds;
  std::optional<std::string> state;
  bool bad_seconds = false;
};

timeout_text split_timeout_string(std::string_view text) {
  const std::string whole(c_text(text));
  timeout_text t;
  std::string seconds = whole;
  if (whole.find(':') != std::string::npos) {
    const std::vector<std::string> pieces = colon_pieces(whole);
    if (whole.front() == ':') {
      // Only the state is given.
      if (!pieces.empty()) t.state = pieces[0];
      // ":2:7" gives state "2" and drops the rest; ":" alone sets nothing.
      return t;
    }
    // A first piece exists here, because the text is not empty and does not start with ':'.
    seconds = pieces[0];
    if (pieces.size() > 1) t.state = pieces[1];
  }
  // Empty text means no seconds given, not bad seconds; is_intpos would refuse it, as strtol reads
  // it as 0.
  if (seconds.empty()) return t;
  if (!is_intpos(seconds.c_str()))
    t.bad_seconds = true;
  else
    t.seconds = static_cast<int>(std::strtol(seconds.c_str(), nullptr, 10));
  return t;
}

// The --query-timeout value; nothing when it is not a positive number.
std::optional<int> query_timeout_seconds(std::string_view text) {
  const std::string seconds(c_text(text));
  // Stricter than is_intpos, which lets spaces and minus signs through its character scan: " 5" is
  // refused here.
  bool digits = !seconds.empty() && seconds.find_first_not_of("0123456789") == std::string::npos;
  if (!digits || !is_intpos(seconds.c_str())) return std::nullopt;
  return static_cast<int>(std::strtol(seconds.c_str(), nullptr, 10));
}

}  // namespace

int parse_timeout_string(std::string_view text) {
  const timeout_text t = split_timeout_string(text);
  // The state goes first, so when both parts are bad the state's message is the one printed.
  if (t.state) set_timeout_state(*t.state);
  if (t.bad_seconds) usage4(_("Timeout value must be a positive integer"));
  return t.seconds.value_or(timeout_interval);
}

bool read_timeout_string(std::string_view text, timeout_values& values) {
  const timeout_text t = split_timeout_string(text);
  const int state = t.state ? translate_state(*t.state) : values.state;
  // Both parts are checked before either is assigned, which keeps `values` whole on refusal.
  if (state == -1 || t.bad_seconds) return false;
  values.state = state;
  if (t.seconds) values.interval = *t.seconds;
  return true;
}

int parse_query_timeout(std::string_view text) {
  const std::optional<int> seconds = query_timeout_seconds(text);
  if (!seconds) usage4(_("Query timeout value must be a positive integer"));
  return *seconds;
}

int read_query_timeout(std::string_view text) { return query_timeout_seconds(text).value_or(0); }

void set_timeout_state(std::string_view text) {
  timeout_state = translate_state(text);
  if (timeout_state == -1)
    usage4(_("Timeout result must be a valid state name (OK, WARNING, CRITICAL, "
             "UNKNOWN) or integer (0-3)."));
}

int translate_state(std::string_view text) {
  const std::string s(c_text(text));
  static constexpr struct {
    const char* name;
    const char* digit;
  } states[] = {{"OK", "0"}, {"WARNING", "1"}, {"CRITICAL", "2"}, {"UNKNOWN", "3"}};
  // The index is the returned code, so the table must stay in the order of the STATE_ values.
  for (int code = 0; code < 4; ++code) {
    if (keyword_equals(s, states[code].name) || s == states[code].digit)
      return code;
  }
  return -1;
}

namespace {

// The value strtol reads in base 10, with its range error.
long read_long(const char* text, bool& overflow) {
  // strtol leaves errno alone on success, so a stale ERANGE would pass for an overflow.
  errno = 0;
  long value = std::strtol(text, nullptr, 10);
  overflow = errno == ERANGE;
  return value;
}

}  // namespace

int is_integer(const char* text) {
  if (!text) return 0;
  for (const char* p = text; *p; ++p) {
    if (!(*p >= '0' && *p <= '9') && *p != '-' && *p != ' ') return 0;
  }
  bool overflow;
  long value = read_long(text, overflow);
  if (overflow) return 0;
  // Where long is wider than int, 3000000000 raises no ERANGE and is caught only here.
  return value >= INT_MIN && value <= INT_MAX ? 1 : 0;
}

int is_intpos(const char* text) {
  bool overflow;
  // is_integer runs first and rejects null, which strtol must not receive.
  return is_integer(text) && read_long(text, overflow) > 0 ? 1 : 0;
}

int is_intnonneg(const char* text) {
  bool overflow;
  return is_integer(text) && read_long(text, overflow) >= 0 ? 1 : 0;
}

}  // namespace volprobe
