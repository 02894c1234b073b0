// SPDX-License-Identifier: GPL-3.0-or-later
// Runs that their timeout cuts off: the cases against a filesystem that
// never answers, and what such a run must show the caller.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/run.h"

namespace volprobe::test {

// A run against a hung filesystem and how it must end.
struct hung_case {
  const char* name;
  const char* mode;               // what the filesystem leaves unanswered
  std::vector<std::string> args;  // MOUNT stands for its mount point
  const char* out;
  int exit_code;
  double timeout;
};

// `args` with every MOUNT replaced by `mount`.
inline std::vector<std::string> with_mount(const std::vector<std::string>& args,
                                           const std::string& mount) {
  std::vector<std::string> out;
  for (const std::string& a : args) out.push_back(a == "MOUNT" ? mount : a);
  return out;
}

// Expects the end-of-file and the exit, both no earlier than 0.2 s before
// `seconds` and within half a second after it.
inline void expect_ends_at(const test::run_result& r, double seconds) {
  EXPECT_GT(r.eof_seconds, seconds - 0.2) << "ended early";
  EXPECT_GT(r.exit_seconds, seconds - 0.2) << "ended early";
  EXPECT_LT(r.eof_seconds, seconds + 0.5) << "ended late";
  EXPECT_LT(r.exit_seconds, seconds + 0.5) << "ended late";
}

// Expects the caller's pipes at end-of-file and the exit, both no earlier
// than 0.2 s before `timeout` seconds and within half a second after it,
// with `out` alone on standard output and the exit code `exit_code`.
inline void expect_cut_off(const test::run_result& r, const std::string& out, int exit_code,
                           double timeout) {
  EXPECT_TRUE(r.eof) << "the caller's pipes stay open";
  EXPECT_EQ(r.out, out);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_status, exit_code);
  expect_ends_at(r, timeout);
}

// Expects a run that meets `path` held by an earlier run stuck on it for at
// least `stuck_for` seconds: it ends at once (within half a second), in the
// timeout state `state` (exit `exit_code`), naming the filesystem with how
// long the stuck query has been waiting; never sooner than that query began.
inline void expect_named_at_once(const test::run_result& r, const std::string& path,
                                 const std::string& state, int exit_code, int stuck_for) {
  EXPECT_TRUE(r.eof) << "the caller's pipes stay open";
  EXPECT_THAT(r.out, ::testing::MatchesRegex("DISK " + state + " - " + path +
                                             " is not responding: no answer for [0-9]+ s\n"));
  long seconds = -1;
  const size_t at = r.out.rfind(" for ");
  if (at != std::string::npos) seconds = std::strtol(r.out.c_str() + at + 5, nullptr, 10);
  EXPECT_GE(seconds, stuck_for) << "named as stuck before it was";
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_status, exit_code);
  EXPECT_LT(r.eof_seconds, 0.5) << "the run waited";
  EXPECT_LT(r.exit_seconds, 0.5) << "the run waited";
}

}  // namespace volprobe::test
