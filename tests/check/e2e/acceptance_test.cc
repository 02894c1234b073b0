// SPDX-License-Identifier: GPL-3.0-or-later
// The figures of the real root filesystem in bytes equal those of df -B1.
#include <gtest/gtest.h>
#include <regex.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "support/run.h"
#include "support/sandbox.h"

namespace volprobe::test {
namespace {

struct sizes {
  unsigned long long size = 0, used = 0, avail = 0;
  bool operator==(const sizes&) const = default;
};

std::ostream& operator<<(std::ostream& os, const sizes& s) {
  return os << "size " << s.size << " used " << s.used << " available " << s.avail;
}

// Size, used and available bytes of / as df prints them.
std::optional<sizes> df_root() {
  run_result r = run_program("/bin/sh", {"-c", "df -B1 --output=size,used,avail /"});
  std::istringstream in(r.out);
  std::string header;
  sizes s;
  if (r.exit_status != 0 || !std::getline(in, header) || !(in >> s.size >> s.used >> s.avail))
    return std::nullopt;
  return s;
}

// The same three figures from the program's line: the text "/ AVAIL B (" and
// the performance data "/=USEDB;W;C;0;SIZE".
std::optional<sizes> volprobe_root(const std::string& out) {
  regex_t re;
  const char* pattern =
      "^DISK [A-Z]+ - free space: / ([0-9]+) B \\([0-9.]+% inode=[0-9-]+%?\\);"
      "\\| /=([0-9]+)B;[0-9-]*;[0-9-]*;0;([0-9]+)\n$";
  if (regcomp(&re, pattern, REG_EXTENDED) != 0) return std::nullopt;
  regmatch_t m[4];
  bool ok = regexec(&re, out.c_str(), 4, m, 0) == 0;
  regfree(&re);
  if (!ok) return std::nullopt;
  auto num = [&](int i) { return std::stoull(out.substr(m[i].rm_so, m[i].rm_eo - m[i].rm_so)); };
  sizes s;
  s.avail = num(1);
  s.used = num(2);
  s.size = num(3);
  return s;
}

// The bytes of a statvfs record as df and the program count them.
sizes bytes_of(const fs_stats& s) {
  sizes b;
  b.size = s.blocks * s.frsize;
  b.used = (s.blocks - s.bfree) * s.frsize;
  b.avail = (s.bavail > s.bfree ? 0 : s.bavail) * s.frsize;
  return b;
}

// Other processes write to / while the test runs (a parallel test run keeps
// writing its logs there), and on a busy machine / may never stand still for
// as long as both readings take together. So the program and df are each
// bracketed by statvfs of / on their own, and each must give, in one reading
// between two statvfs that agree, the figures of that state of / (all
// blocks, the blocks not free, the available blocks, in bytes): the two then
// give the same figures for any state. A reading that differs from its
// brackets is put down to a change in between (one undone by the second
// statvfs included) and taken again; after a minute without such a reading
// of both, their last readings are compared.
TEST(Acceptance, RootInBytesEqualsDf) {
  VOLPROBE_REQUIRE_SYSTEM_TABLE("/");
  // Whether `reading` gave the figures of the state / had before and after
  // it; `figures` holds what it gave (none: it gave nothing).
  auto figures_of_still_root = [](auto reading, std::optional<sizes>& figures) {
    std::optional<fs_stats> before = query_fs("/");
    figures = reading();
    std::optional<fs_stats> after = query_fs("/");
    return figures && before && after && *before == *after && *figures == bytes_of(*before);
  };
  run_result run;
  auto ours_reading = [&] {
    run = run_volprobe({"-w", "10%", "-c", "5%", "-p", "/", "-u", "bytes"});
    return run.exit_status <= 2 ? volprobe_root(run.out) : std::nullopt;
  };
  ASSERT_TRUE(query_fs("/")) << "no statvfs of /";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::optional<sizes> ours, df;
  bool ours_done = false, df_done = false;
  for (;;) {
    if (!ours_done) {
      ours_done = figures_of_still_root(ours_reading, ours);
      ASSERT_TRUE(ours) << "unexpected status line\n" << run;
    }
    if (!df_done) {
      df_done = figures_of_still_root(df_root, df);
      ASSERT_TRUE(df) << "cannot run df -B1 --output=size,used,avail /";
    }
    if (ours_done && df_done) return;
    if (std::chrono::steady_clock::now() > deadline) {
      EXPECT_EQ(*ours, *df) << "/ never stood still around "
                            << (ours_done ? "df" : "the program") << "\n"
                            << run;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace
}  // namespace volprobe::test
