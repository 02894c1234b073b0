// SPDX-License-Identifier: GPL-3.0-or-later
// The run timeout settings, the -t value syntax and the integer tests.
#include "runtime/timeout.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/i18n.h"
#include "runtime/keyword.h"
#include "runtime/number_text.h"
#include "runtime/runtime.h"
#include "runtime/usage.h"

namespace volprobe {

int timeout_interval = 10;
int timeout_state = STATE_CRITICAL;
int query_timeout = 0;

namespace {

// The pieces between runs of ':'; empty pieces are skipped.
std::vector<std::string> colon_pieces(const std::string& text) {
  std::vector<std::string> pieces;
  size_t pos = 0;
  while ((pos = text.find_first_not_of(':', pos)) != std::string::npos) {
    size_t end = text.find(':', pos);
    if (end == std::string::npos) end = text.size();
    pieces.push_back(text.substr(pos, end - pos));
    pos = end;
  }
  return pieces;
}

}  // namespace

int parse_timeout_string(std::string_view text) {
  const std::string whole(c_text(text));
  std::string seconds = whole;
  if (whole.find(':') != std::string::npos) {
    const std::vector<std::string> pieces = colon_pieces(whole);
    if (whole.front() == ':') {
      // Only the state is given.
      if (!pieces.empty()) set_timeout_state(pieces[0]);
      return timeout_interval;
    }
    seconds = pieces[0];
    if (pieces.size() > 1) set_timeout_state(pieces[1]);
  }
  if (seconds.empty()) return timeout_interval;
  if (!is_intpos(seconds.c_str())) usage4(_("Timeout value must be a positive integer"));
  return static_cast<int>(std::strtol(seconds.c_str(), nullptr, 10));
}

int parse_query_timeout(std::string_view text) {
  const std::string seconds(c_text(text));
  bool digits = !seconds.empty() && seconds.find_first_not_of("0123456789") == std::string::npos;
  if (!digits || !is_intpos(seconds.c_str()))
    usage4(_("Query timeout value must be a positive integer"));
  return static_cast<int>(std::strtol(seconds.c_str(), nullptr, 10));
}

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
  for (int code = 0; code < 4; ++code) {
    if (keyword_equals(s, states[code].name) || s == states[code].digit)
      return code;
  }
  return -1;
}

namespace {

// The value strtol reads in base 10, with its range error.
long read_long(const char* text, bool& overflow) {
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
  return value >= INT_MIN && value <= INT_MAX ? 1 : 0;
}

int is_intpos(const char* text) {
  bool overflow;
  return is_integer(text) && read_long(text, overflow) > 0 ? 1 : 0;
}

int is_intnonneg(const char* text) {
  bool overflow;
  return is_integer(text) && read_long(text, overflow) >= 0 ? 1 : 0;
}

}  // namespace volprobe
