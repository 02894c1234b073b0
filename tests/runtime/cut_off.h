// What a run that its timeout cut off must show the caller.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/run.h"

namespace volprobe::testing {

// Expects the caller's pipes at end-of-file and the exit, both within half a
// second of `timeout` seconds, with `out` alone on standard output and the
// exit code `exit_code`.
inline void expect_cut_off(const test::run_result& r, const std::string& out, int exit_code,
                           double timeout) {
  EXPECT_TRUE(r.eof) << "the caller's pipes stay open";
  EXPECT_EQ(r.out, out);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_status, exit_code);
  EXPECT_LT(r.eof_seconds, timeout + 0.5);
  EXPECT_LT(r.exit_seconds, timeout + 0.5);
}

}  // namespace volprobe::testing
