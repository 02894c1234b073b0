// SPDX-License-Identifier: GPL-3.0-or-later
// The run timeout: the -t value syntax, the integer tests the option parsers
// share, and the alarm.
#pragma once

#include <string_view>

namespace volprobe {

// Seconds until the alarm fires (default 10) and the state it reports
// (default CRITICAL).
extern int timeout_interval;
extern int timeout_state;
// Seconds one filesystem query may take (--query-timeout); 0 sets no limit.
extern int query_timeout;
// --keep-going: the run bounds each query itself and reports one that fails
// or does not answer in its place; the supervisor cuts off no query.
extern bool keep_going;

// The timeout settings together.
struct timeout_values {
  int interval;
  int state;
  int query_timeout;
  bool keep_going = false;
};

// The seconds one query may take under --keep-going: the query timeout when
// set, else half the run's timeout in whole seconds, at least 1; of
// `values`, or of the settings in force.
int kept_query_seconds(const timeout_values& values);
int kept_query_seconds();

// Parses SECONDS, SECONDS:STATE or :STATE; returns the seconds (or the
// current interval) and may set timeout_state; ends the run through usage4
// on a bad value.
int parse_timeout_string(std::string_view text);

// Applies a -t value to `values` as parse_timeout_string applies it to the
// settings; false, with `values` as they were, on a value it refuses.
// Prints nothing.
bool read_timeout_string(std::string_view text, timeout_values& values);

// Parses the --query-timeout value, a positive number of seconds; ends the
// run through usage4 on a bad value.
int parse_query_timeout(std::string_view text);

// The --query-timeout value as parse_query_timeout reads it; 0 on a value
// it refuses. Prints nothing.
int read_query_timeout(std::string_view text);

// Sets timeout_state from a state text; ends the run through usage4 when the
// text names no state.
void set_timeout_state(std::string_view text);

// 0 to 3 for "OK".."UNKNOWN" (any case) or "0".."3"; -1 otherwise.
int translate_state(std::string_view text);

// 1 when the text is an integer that fits a signed 32-bit int, else 0.
int is_integer(const char* text);
// is_integer and above 0.
int is_intpos(const char* text);
// is_integer and 0 or more.
int is_intnonneg(const char* text);

// Prints "<STATE> - Plugin timed out\n" with write() and exits with
// timeout_state; ignores other signals.
void timeout_alarm_handler(int signo);

// Bounds the rest of the run by timeout_interval seconds: the one place that
// arms the timeout. Ends the run UNKNOWN with "Cannot catch SIGALRM" when the
// handler cannot be installed.
void arm_timeout();

// Puts the run under its supervisor (supervisor/supervisor.h) with the
// timeout settings in force; returns in the process that carries on with the
// run. Called first thing in main.
void start_supervised_run();

// Tells the supervisor the current timeout_interval, timeout_state and
// query_timeout (none under keep_going).
void note_timeout_settings();
// Tells the supervisor `values`: option processing gives it the settings of
// the whole command line before it probes anything, so that the probes made
// before the alarm is armed are bounded as the run will be.
void note_timeout_settings(const timeout_values& values);

}  // namespace volprobe
