// SPDX-License-Identifier: GPL-3.0-or-later
// The -t alarm against a filesystem whose queries never return, timed: the
// run ends with the state -t names, neither early nor late.
#include <cctype>
#include <string>
#include <tuple>

#include "check/e2e/e2e.h"

namespace volprobe::test {
namespace {

// A test name made of the letters and digits of `text` ("_" for the rest).
std::string name_of(const std::string& text) {
  std::string n;
  for (char c : text) n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return n;
}

// A filesystem whose queries never return: the alarm ends the run with the
// timeout state.
class Timeout : public e2e,
                public ::testing::WithParamInterface<std::tuple<std::string, std::string, int>> {};

TEST_P(Timeout, EndsAHungRunWithItsState) {
  auto [value, word, status] = GetParam();
  std::string hang = sb->mount_hanging_fs("hang");
  VOLPROBE_SETUP(*sb, hang);
  ASSERT_TRUE(sb->set_mtab("hung @ROOT@/hang fuse rw 0 0\n")) << sb->error();
  run_options o;
  o.kill_after_seconds = 30;
  run_result r = run({"-t", value}, o);
  EXPECT_EQ(r.out, word + " - Plugin timed out\n") << r;
  EXPECT_EQ(r.exit_status, status);
  EXPECT_FALSE(r.timed_out);
  // Neither more than 0.2 s early nor more than half a second late.
  const double seconds = std::stoi(value);
  EXPECT_GT(r.exit_seconds, seconds - 0.2);
  EXPECT_LT(r.exit_seconds, seconds + 0.5);
}

using alarm_case = std::tuple<std::string, std::string, int>;  // -t value, word, status

INSTANTIATE_TEST_SUITE_P(Table, Timeout,
                         ::testing::Values(alarm_case{"1", "CRITICAL", 2},
                                           alarm_case{"1:WARNING", "WARNING", 1},
                                           alarm_case{"1:ok", "OK", 0},
                                           alarm_case{"2:3", "UNKNOWN", 3}),
                         [](const auto& info) { return name_of(std::get<0>(info.param)); });

}  // namespace
}  // namespace volprobe::test
