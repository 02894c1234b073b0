// SPDX-License-Identifier: GPL-3.0-or-later
// The option values that make up the run's timeout settings: the -t syntax
// and the --query-timeout value, read into supervisor::timeout_settings.
// Pure: the readers return values, and the checks only end the run on a
// value the readers refuse.
#pragma once

#include <optional>
#include <string_view>

#include "supervisor/supervisor.h"

namespace volprobe::supervisor {

// `now` with a -t value applied: SECONDS, SECONDS:STATE or :STATE (seconds
// or state left as they are where the value gives none); nothing on a value
// it refuses. Prints nothing.
std::optional<timeout_settings> read_timeout_value(std::string_view text,
                                                   const timeout_settings& now);

// Ends the run through usage4 when read_timeout_value refuses the text,
// naming the first fault: a state that names none, then seconds that are
// not a positive integer.
void check_timeout_value(std::string_view text);

// The --query-timeout value, a positive number of seconds; nothing on a
// value it refuses. Prints nothing.
std::optional<int> read_query_timeout(std::string_view text);

// Ends the run through usage4 when read_query_timeout refuses the text.
void check_query_timeout(std::string_view text);

}  // namespace volprobe::supervisor
