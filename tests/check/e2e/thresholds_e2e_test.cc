// SPDX-License-Identifier: GPL-3.0-or-later
// Threshold texts through the built program: a text that is no threshold
// ends the run UNKNOWN with a message that names it, and a size with a unit
// name means that size whatever unit the output is in.
#include "check/e2e/e2e.h"

namespace volprobe::test {
namespace {

struct line_case {
  std::vector<std::string> opts;
  std::string out;
};

class Thresholds : public e2e {
 protected:
  void SetUp() override {
    e2e::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    use_mtab("basic.mtab");
  }
};

std::string refused(const std::string& option, const std::string& text) {
  return "DISK UNKNOWN: Invalid " + option + " threshold '" + text +
         "': expected a number, a percentage (0–100%) or a size such as 10GiB\n";
}

std::string refused_percent(const std::string& option, const std::string& text) {
  return "DISK UNKNOWN: Invalid " + option + " threshold '" + text +
         "': expected a percentage (0–100%)\n";
}

TEST_F(Thresholds, RefusedTextsEndTheRunUnknown) {
  const line_case cases[] = {
      {{"-w", "abc", "-c", "5%", "-p", "@ROOT@/small"}, refused("warning", "abc")},
      {{"-w", "10G", "-c", "5%", "-p", "@ROOT@/small"}, refused("warning", "10G")},
      {{"-w", "1O%", "-c", "5%", "-p", "@ROOT@/small"}, refused("warning", "1O%")},
      {{"-w", "", "-c", "5%", "-p", "@ROOT@/small"}, refused("warning", "")},
      {{"-w", "110%", "-c", "5%", "-p", "@ROOT@/small"}, refused("warning", "110%")},
      {{"-w", "10%", "-c", "-5%"}, refused("critical", "-5%")},
      {{"--critical=5 %"}, refused("critical", "5 %")},
      {{"-w", "10%", "-c", "5%", "-W", "101"}, refused_percent("inode warning", "101")},
      {{"-K", "1GiB", "-p", "@ROOT@/small"}, refused_percent("inode critical", "1GiB")},
      {{"150", "@ROOT@/small"}, refused_percent("used-space warning", "150")},
      {{"80", "101", "@ROOT@/small"}, refused_percent("used-space critical", "101")},
  };
  for (const line_case& c : cases) expect_run(c.opts, c.out, 3);
}

// small: 8 MiB, 5 MiB free. -w 6MiB warns in every unit; its level in the
// performance data is the used space at which it warns (2 MiB), in the unit
// of the output.
TEST_F(Thresholds, SizesMeanTheirUnitWhateverTheOutputUnit) {
  const std::string head = "DISK WARNING - free space: /tmp/volprobe-e2e/small ";
  const line_case cases[] = {
      {{"-w", "6MiB", "-p", "@ROOT@/small"},
       head + "5 MiB (62.50% inode=100%);| /tmp/volprobe-e2e/small=3MiB;2;;0;8\n"},
      {{"-w", "6MiB", "-u", "KiB", "-p", "@ROOT@/small"},
       head + "5120 KiB (62.50% inode=100%);| /tmp/volprobe-e2e/small=3072KiB;2048;;0;8192\n"},
      {{"-w", "6144KiB", "-p", "@ROOT@/small", "-u", "kB"},
       head + "5120 kB (62.50% inode=100%);| /tmp/volprobe-e2e/small=3072kB;2048;;0;8192\n"},
      {{"-u", "bytes", "-w", "0.005859375GiB", "-p", "@ROOT@/small"},
       head +
           "5242880 B (62.50% inode=100%);| /tmp/volprobe-e2e/small=3145728B;2097152;;0;8388608\n"},
  };
  for (const line_case& c : cases) expect_run(c.opts, c.out, 1);
  expect_run({"-w", "4MiB", "-u", "KiB", "-p", "@ROOT@/small"},
             "DISK OK - free space: /tmp/volprobe-e2e/small 5120 KiB (62.50% inode=100%);"
             "| /tmp/volprobe-e2e/small=3072KiB;4096;;0;8192\n",
             0);
}

}  // namespace
}  // namespace volprobe::test
