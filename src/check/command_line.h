// SPDX-License-Identifier: GPL-3.0-or-later
// The command line as a value: one pass of getopt over the arguments turns
// them into the report format, the run's settings, the filters of the
// selection and the selecting steps in the order they were typed. Pure: it
// reads no mount table, asks no filesystem and tells the supervisor
// nothing; a usage error comes back as a value, for the run to print and
// end with.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "check/report_format.h"
#include "selection/selection.h"
#include "supervisor/supervisor.h"

namespace volprobe {

// The settings that bound the run.
struct run_settings {
  // -t and --query-timeout as typed.
  supervisor::timeout_settings timeouts;
  // --keep-going: the run waits for each query a limited time itself and
  // reports one that gives no answer in its place; no query ends the run.
  bool keep_going = false;

  // What the supervisor is given: without its query cut-off under
  // --keep-going, where the run bounds each query itself.
  supervisor::timeout_settings supervised() const {
    supervisor::timeout_settings given = timeouts;
    if (keep_going) given.query_timeout = 0;
    return given;
  }
  // Seconds the run waits for one query under --keep-going (the query
  // timeout when set, else half of -t in whole seconds, at least 1); 0
  // without --keep-going.
  int kept_query_seconds() const {
    if (!keep_going) return 0;
    if (timeouts.query_timeout > 0) return timeouts.query_timeout;
    return timeouts.interval / 2 > 0 ? timeouts.interval / 2 : 1;
  }
};

// What the run does once the line is read.
enum class line_action { check, help, version };

// The command line read.
struct command_line {
  line_action action = line_action::check;
  report_format format;
  run_settings settings;
  selection_filters filters;
  std::vector<selection_step> steps;  // in the order typed
};

// A command line refused: how the run ends.
struct usage_error {
  enum class form {
    bare,      // the message, then the synopsis
    named,     // "volprobe: " and the message, then the synopsis
    unknown,   // the message alone, state UNKNOWN
  };
  form how;
  std::string message;  // translated, without the closing newline

  friend bool operator==(const usage_error&, const usage_error&) = default;
};

// Reads `args` (the program name first, --extra-opts already spliced in).
// A lone program name is a usage error. Leaves getopt's own diagnostics on
// standard error.
std::variant<command_line, usage_error> parse_command_line(const std::vector<std::string>& args);

}  // namespace volprobe
