// SPDX-License-Identifier: GPL-3.0-or-later
// The option values that make up the run's timeout settings: the -t syntax
// and the --query-timeout value, read into supervisor::timeout_settings.
// Pure: each value is read once, into the settings or the message that
// refuses it.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "supervisor/supervisor.h"

namespace volprobe::supervisor {

// `now` with a -t value applied: SECONDS, SECONDS:STATE or :STATE (seconds
// or state left as they are where the value gives none); or, for a value
// it refuses, the translated message naming the first fault: a state that
// names none, then seconds that are not a positive integer.
std::variant<timeout_settings, std::string> read_timeout_value(std::string_view text,
                                                               const timeout_settings& now);

// The --query-timeout value, a positive number of seconds; or the translated
// message that refuses it.
std::variant<int, std::string> read_query_timeout(std::string_view text);

}  // namespace volprobe::supervisor
