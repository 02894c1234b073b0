// SPDX-License-Identifier: GPL-3.0-or-later
// Reading the -t and --query-timeout values.
#include "supervisor/timeout_settings.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/i18n.h"
#include "runtime/number_text.h"
#include "runtime/option_values.h"

namespace volprobe::supervisor {

namespace {

// The pieces between runs of ':'; empty pieces are skipped.
std::vector<std::string> colon_pieces(const std::string& text) {
  std::vector<std::string> pieces;
  size_t pos = 0;
  // Skipping a whole run of colons means no piece is ever empty: "20::OK" gives "20" and "OK", and
  // "::" gives none.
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

// Splits the text and checks the seconds only; whether the state text names a state is left to the
// callers, which ask translate_state.
timeout_text split_timeout_value(std::string_view text) {
  const std::string whole(c_text(text));
  timeout_text t;
  std::string seconds = whole;
  if (whole.find(':') != std::string::npos) {
    const std::vector<std::string> pieces = colon_pieces(whole);
    // This has to come before pieces[0] is taken as seconds, since for ":OK" the first piece is
    // the state. A value of colons alone leaves both parts unset.
    if (whole.front() == ':') {
      // Only the state is given.
      if (!pieces.empty()) t.state = pieces[0];
      return t;
    }
    // The value holds a ':' but does not begin with one, so there is at least one piece. A third
    // piece, as in "20:OK:x", is dropped.
    seconds = pieces[0];
    if (pieces.size() > 1) t.state = pieces[1];
  }
  if (seconds.empty()) return t;
  if (!is_intpos(seconds.c_str()))
    t.bad_seconds = true;
  else
    t.seconds = static_cast<int>(std::strtol(seconds.c_str(), nullptr, 10));
  return t;
}

}  // namespace

std::variant<timeout_settings, std::string> read_timeout_value(std::string_view text,
                                                               const timeout_settings& now) {
  const timeout_text t = split_timeout_value(text);
  const int state = t.state ? translate_state(*t.state) : now.state;
  if (state == -1)
    return _("Timeout result must be a valid state name (OK, WARNING, CRITICAL, "
             "UNKNOWN) or integer (0-3).");
  if (t.bad_seconds) return _("Timeout value must be a positive integer");
  timeout_settings read = now;
  read.state = state;
  if (t.seconds) read.interval = *t.seconds;
  return read;
}

std::variant<int, std::string> read_query_timeout(std::string_view text) {
  const std::string seconds(c_text(text));
  bool digits = !seconds.empty() && seconds.find_first_not_of("0123456789") == std::string::npos;
  if (!digits || !is_intpos(seconds.c_str()))
    return _("Query timeout value must be a positive integer");
  return static_cast<int>(std::strtol(seconds.c_str(), nullptr, 10));
}

}  // namespace volprobe::supervisor
