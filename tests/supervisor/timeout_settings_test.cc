// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "runtime/runtime.h"
#include "supervisor/timeout_settings.h"

namespace volprobe::supervisor {
namespace {

// The settings read, failing the test on a refusal.
timeout_settings read_or_fail(std::string_view text, const timeout_settings& now) {
  // The result holds either the complete new settings or the refusal text, so the string
  // alternative is tested first.
  auto read = read_timeout_value(text, now);
  if (const auto* refused = std::get_if<std::string>(&read)) {
    ADD_FAILURE() << text << " refused: " << *refused;
    // ADD_FAILURE does not stop the test, so the settings passed in are handed back and the
    // caller's remaining checks still run.
    return now;
  }
  return std::get<timeout_settings>(read);
}

// The first colon splits seconds from state and a second one ends the state: "20:OK:x" gives 20
// and OK. An empty part keeps the value passed in, so "::" stays at 10 and CRITICAL.
TEST(TimeoutOption, AcceptedValues) {
  struct Case {
    const char* text;
    int seconds;
    int state;
  };
  const Case cases[] = {
      {"30", 30, STATE_CRITICAL},
      {"30:WARNING", 30, STATE_WARNING},
      {"30:warning", 30, STATE_WARNING},
      {"30:1", 30, STATE_WARNING},
      {":UNKNOWN", 10, STATE_UNKNOWN},
      {":ok:CRITICAL", 10, STATE_OK},
      {"::", 10, STATE_CRITICAL},
      {":", 10, STATE_CRITICAL},
      {"", 10, STATE_CRITICAL},
      {"20:", 20, STATE_CRITICAL},
      {"20::OK", 20, STATE_OK},
      {"20:OK:x", 20, STATE_OK},
      {"1-2", 1, STATE_CRITICAL},
      {" 7", 7, STATE_CRITICAL},
      {"2147483647", 2147483647, STATE_CRITICAL},
  };
  // The 4 differs from the default of 0, so a reader that reset the query timeout would be caught.
  const timeout_settings defaults{10, STATE_CRITICAL, 4};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + '"');
    const timeout_settings read = read_or_fail(c.text, defaults);
    EXPECT_EQ(read.interval, c.seconds);
    EXPECT_EQ(read.state, c.state);
    EXPECT_EQ(read.query_timeout, 4) << "-t leaves the query timeout as it is";
  }
}

TEST(TimeoutOption, StateOnlyFormKeepsAnEarlierInterval) {
  timeout_settings now = read_or_fail("30:WARNING", {});
  // Each result is passed into the next read, which is how the 30 outlives a text without seconds.
  now = read_or_fail(":UNKNOWN", now);
  EXPECT_EQ(now.interval, 30);
  EXPECT_EQ(now.state, STATE_UNKNOWN);
  now = read_or_fail("20", now);
  EXPECT_EQ(now.interval, 20);
  EXPECT_EQ(now.state, STATE_UNKNOWN) << "a state stays until another -t gives one";
}

constexpr const char* seconds_message = "Timeout value must be a positive integer";
constexpr const char* state_message =
    "Timeout result must be a valid state name (OK, WARNING, CRITICAL, UNKNOWN) "
    "or integer (0-3).";

// The state is judged before the seconds: "abc:foo" is wrong in both parts and gets the state
// message.
TEST(TimeoutOption, RejectedValuesAreRefusedWithTheFirstFault) {
  struct Case {
    const char* text;
    const char* output;
  };
  const Case cases[] = {
      {"0", seconds_message},          {"-5", seconds_message},
      {"5.5", seconds_message},        {"5x", seconds_message},
      {"+5", seconds_message},         {"2147483648", seconds_message},
      {"20:4", state_message},         {"20:DEPENDENT", state_message},
      {"20:01", state_message},        {"20:foo", state_message},
      {"abc:foo", state_message},      {":4", state_message},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // If a text were accepted, std::get would throw and end the test there, skipping the later
    // cases.
    EXPECT_EQ(std::get<std::string>(read_timeout_value(c.text, {})), c.output);
  }
}

// This reader is stricter than the one for -t: "", " 7" and "1-2" pass there but are refused here.
// Both stop at 2147483647, the largest 32-bit int.
TEST(TimeoutOption, QueryTimeoutIsAPositiveNumberOfSeconds) {
  const std::pair<const char*, int> accepted[] = {
      {"1", 1}, {"30", 30}, {"2147483647", 2147483647}};
  for (const auto& [text, seconds] : accepted) {
    EXPECT_EQ(std::get<int>(read_query_timeout(text)), seconds) << text;
  }
  const std::string message = "Query timeout value must be a positive integer";
  for (const char* text : {"0", "", "-1", "+1", " 7", "1-2", "1.5", "5x", "2147483648"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(std::get<std::string>(read_query_timeout(text)), message);
  }
}

TEST(TimeoutSettings, TheDefaultsAreTenSecondsAndCritical) {
  const timeout_settings defaults;
  EXPECT_EQ(defaults.interval, 10);
  EXPECT_EQ(defaults.state, STATE_CRITICAL);
  // read_query_timeout refuses "0", so this default cannot be confused with a value it accepted.
  EXPECT_EQ(defaults.query_timeout, 0);
}

}  // namespace
}  // namespace volprobe::supervisor
