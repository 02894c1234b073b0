// SPDX-License-Identifier: GPL-3.0-or-later
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "runtime/runtime.h"
#include "runtime/timeout.h"
#include "runtime/usage.h"
#include "support/exit_capture.h"

namespace volprobe {
namespace {

// Checks how the text of a -t option becomes seconds and a result state, and how bad text is
// refused. The fixture puts the two globals back to known values and registers a name and
// synopsis, because a refusal prints both on standard output and exits with 3.
// parse_timeout_string returns the seconds but writes the state straight into timeout_state, so
// the tests look at both. The last two tests cover state names and the integer predicates alone,
// without the fixture.
void print_test_synopsis() { std::printf("Usage:\n volprobe -t SECONDS\n"); }

class TimeoutOption : public ::testing::Test {
 protected:
  // The globals outlive a test. 10 and CRITICAL are what a text without seconds or without a state
  // falls back to.
  void SetUp() override {
    timeout_interval = 10;
    timeout_state = STATE_CRITICAL;
    set_usage_program("volprobe", print_test_synopsis);
  }
};

TEST_F(TimeoutOption, AcceptedValues) {
  struct Case {
    const char* text;
    int seconds;
    int state;
  };
  // Empty fields are passed over and text after the state is ignored: "20::OK" and "20:OK:x" both
  // give OK, ":ok:CRITICAL" gives OK, and "::" changes nothing.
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
  for (const auto& c : cases) {
    // gtest runs SetUp once per test, not per row; without this call the OK left by ":ok:CRITICAL"
    // would still stand when "::" expects CRITICAL.
    SetUp();
    EXPECT_EQ(parse_timeout_string(c.text), c.seconds) << '"' << c.text << '"';
    EXPECT_EQ(timeout_state, c.state) << '"' << c.text << '"';
    EXPECT_EQ(timeout_interval, 10) << "the parser leaves the interval to its caller";
  }
}

TEST_F(TimeoutOption, StateOnlyFormKeepsAnEarlierInterval) {
  // The caller stores the result, which makes 30 the fallback for the next text without seconds.
  timeout_interval = parse_timeout_string("30:WARNING");
  EXPECT_EQ(parse_timeout_string(":UNKNOWN"), 30);
  EXPECT_EQ(timeout_state, STATE_UNKNOWN);
  EXPECT_EQ(parse_timeout_string("20"), 20);
  EXPECT_EQ(timeout_state, STATE_UNKNOWN) << "a state stays until another -t gives one";
}

constexpr const char* seconds_message =
    "volprobe: Timeout value must be a positive integer\n"
    "Usage:\n volprobe -t SECONDS\n";
constexpr const char* state_message =
    "volprobe: Timeout result must be a valid state name (OK, WARNING, CRITICAL, UNKNOWN) "
    "or integer (0-3).\n"
    "Usage:\n volprobe -t SECONDS\n";

TEST_F(TimeoutOption, RejectedValuesEndTheRunThroughUsage) {
  struct Case {
    const char* text;
    const char* output;
  };
  // "abc:foo" is wrong in both fields and expects the state message, so the state has to be judged
  // before the seconds.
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
    EXPECT_EXIT_STDOUT({ parse_timeout_string(c.text); }, 3, c.output);
  }
}

// Stricter than the -t parser: " 7" and "1-2", which that one reads as 7 and 1, end the run here,
// and so does an empty text.
TEST_F(TimeoutOption, QueryTimeoutIsAPositiveNumberOfSeconds) {
  const std::pair<const char*, int> accepted[] = {
      {"1", 1}, {"30", 30}, {"2147483647", 2147483647}};
  for (const auto& [text, seconds] : accepted)
    EXPECT_EQ(parse_query_timeout(text), seconds) << text;
  const std::string message =
      "volprobe: Query timeout value must be a positive integer\nUsage:\n volprobe -t SECONDS\n";
  for (const char* text : {"0", "", "-1", "+1", " 7", "1-2", "1.5", "5x", "2147483648"}) {
    SCOPED_TRACE(text);
    EXPECT_EXIT_STDOUT({ parse_query_timeout(text); }, 3, message);
  }
}

TEST(TranslateState, NamesInAnyCaseAndSingleDigits) {
  struct Case {
    const char* text;
    int state;
  };
  // -1 stands for text that names no state. The whole text must match, so "OK " and "01" fail
  // although "OK" and "1" pass.
  const Case cases[] = {
      {"OK", 0},      {"ok", 0},       {"0", 0},         {"Warning", 1},    {"1", 1},
      {"CRITICAL", 2}, {"critical", 2}, {"2", 2},         {"unKnown", 3},    {"3", 3},
      {"DEPENDENT", -1}, {"4", -1},     {"01", -1},       {"", -1},          {"OK ", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(translate_state(c.text), c.state) << c.text;
}

TEST(IntegerTests, DigitsHyphensAndSpacesWithin32Bits) {
  struct Case {
    const char* text;
    int integer, positive, nonnegative;
  };
  // The sign tests go by the leading number, taken as 0 when there is none: "1-2" counts as 1 and
  // is positive, while "--5" counts as 0 and is only nonnegative.
  const Case cases[] = {
      {"", 1, 0, 1},
      {"-", 1, 0, 1},
      {"1 2", 1, 1, 1},
      {" 7", 1, 1, 1},
      {"1-2", 1, 1, 1},
      {"--5", 1, 0, 1},
      {"0", 1, 0, 1},
      {"-1", 1, 0, 0},
      {"2147483647", 1, 1, 1},
      {"-2147483648", 1, 0, 0},
      {"2147483648", 0, 0, 0},
      {"-2147483649", 0, 0, 0},
      {"99999999999999999999", 0, 0, 0},
      {"+5", 0, 0, 0},
      {"5.5", 0, 0, 0},
      {"5x", 0, 0, 0},
      {"\t5", 0, 0, 0},
      {nullptr, 0, 0, 0},
  };
  for (const auto& c : cases) {
    // A std::string cannot be made from a null pointer, so the null row gets a printable label
    // while the predicates still receive the null.
    const std::string shown = c.text ? c.text : "(none)";
    EXPECT_EQ(is_integer(c.text), c.integer) << shown;
    EXPECT_EQ(is_intpos(c.text), c.positive) << shown;
    EXPECT_EQ(is_intnonneg(c.text), c.nonnegative) << shown;
  }
}

}  // namespace
}  // namespace volprobe
