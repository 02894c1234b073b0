// SPDX-License-Identifier: GPL-3.0-or-later
// The system's mount table through the built program: /etc/mtab when it is
// there, whatever it holds or whether it can be read; the kernel's table of
// the run's own mount namespace when there is no /etc/mtab at all, as in a
// container or chroot without the link.
#include <sys/stat.h>
#include <unistd.h>

#include "check/e2e/e2e.h"

namespace volprobe::test {
namespace {

// What stands at /etc/mtab.
enum class mtab_file { absent, dangling_link, empty, unreadable };

struct table_case {
  std::string name;
  mtab_file mtab;
  std::vector<std::string> args;
  std::string out;
  int status;
  bool as_nobody = false;
};

std::ostream& operator<<(std::ostream& os, const table_case& c) { return os << c.name; }

class SystemTable : public e2e, public ::testing::WithParamInterface<table_case> {
 protected:
  // Replaces /etc by a copy whose mtab is as `mtab` says.
  bool lay_out(mtab_file mtab) {
    const std::string file = sb->path("etc/mtab");
    switch (mtab) {
      case mtab_file::absent: return sb->remove_mtab();
      case mtab_file::dangling_link:
        return sb->remove_mtab() && symlink("/nonexistent/mounts", file.c_str()) == 0;
      case mtab_file::empty: return sb->set_mtab("");
      case mtab_file::unreadable: return sb->set_mtab("") && chmod(file.c_str(), 0) == 0;
    }
    return false;
  }
};

TEST_P(SystemTable, IsReadAsItStands) {
  const table_case& c = GetParam();
  ASSERT_TRUE(lay_out(c.mtab)) << sb->error();
  run_options o;
  if (c.as_nobody) o.as_account = nobody;
  expect_run(c.args, c.out, c.status, o);
}

const std::string both_disks = "DISK OK - free space:" + small_text + big_text + "|" +
                               small_perf + big_perf + "\n";
const std::string small_only = "DISK OK - free space:" + small_text + "|" + small_perf + "\n";
const std::string no_disks = "DISK UNKNOWN - free space:|\n";
const std::string small_not_found = "DISK CRITICAL: /tmp/volprobe-e2e/small not found\n";

INSTANTIATE_TEST_SUITE_P(
    Table, SystemTable,
    ::testing::Values(
        // No /etc/mtab: the kernel's table lists the test's own mounts.
        table_case{"AbsentSelectsByExpression", mtab_file::absent,
                   {"-W", "0", "-r", "^@ROOT@/(small|big)$"}, both_disks, 0},
        table_case{"AbsentSelectsByPath", mtab_file::absent, {"-W", "0", "-p", "@ROOT@/small"},
                   small_only, 0},
        table_case{"AbsentAsNobody", mtab_file::absent,
                   {"-W", "0", "-r", "^@ROOT@/(small|big)$"}, both_disks, 0, true},
        table_case{"AbsentHumanTable", mtab_file::absent,
                   {"-H", "-W", "0", "-r", "^@ROOT@/(small|big)$"},
                   "Status    Free   Avail   Total    Type   Mount Point            \n"
                   "----------------------------------------------------------------\n"
                   "OK       62.5%   5.3MB   8.4MB   tmpfs   /tmp/volprobe-e2e/small\n"
                   "OK       75.0%    51MB    68MB   tmpfs   /tmp/volprobe-e2e/big  \n",
                   0},
        // An /etc/mtab that is there is the table, read or not.
        table_case{"DanglingLinkListsNothing", mtab_file::dangling_link, {"-W", "0"}, no_disks, 3},
        table_case{"DanglingLinkFindsNoPath", mtab_file::dangling_link,
                   {"-W", "0", "-p", "@ROOT@/small"}, small_not_found, 2},
        table_case{"EmptyListsNothing", mtab_file::empty, {"-W", "0"}, no_disks, 3},
        table_case{"UnreadableFindsNoPath", mtab_file::unreadable,
                   {"-W", "0", "-p", "@ROOT@/small"}, small_not_found, 2, true}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace volprobe::test
