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
// writing its logs there). The two reads are bracketed by statvfs of /: a
// difference is put down to the filesystem, and the comparison made again a
// little later, only when the brackets show a change or a read disagrees
// with the statvfs taken next to it; a difference on a quiet filesystem fails
// at once. After a minute of constant change the last difference fails.
TEST(Acceptance, RootInBytesEqualsDf) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    auto s1 = query_fs("/");
    run_result r = run_volprobe({"-w", "10%", "-c", "5%", "-p", "/", "-u", "bytes"});
    auto s2 = query_fs("/");
    auto df = df_root();
    auto s3 = query_fs("/");
    ASSERT_TRUE(df) << "cannot run df -B1 --output=size,used,avail /";
    ASSERT_TRUE(s1 && s2 && s3);
    ASSERT_LE(r.exit_status, 2) << r;
    auto ours = volprobe_root(r.out);
    ASSERT_TRUE(ours) << "unexpected status line\n" << r;
    if (*ours == *df) return;
    bool changed =
        !(*s1 == *s2) || !(*s2 == *s3) || !(*ours == bytes_of(*s1)) || !(*df == bytes_of(*s3));
    if (!changed || std::chrono::steady_clock::now() > deadline) {
      EXPECT_EQ(*ours, *df) << (changed ? "the filesystem never stood still\n" : "") << r;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace
}  // namespace volprobe::test
