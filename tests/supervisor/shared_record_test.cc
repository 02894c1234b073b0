// SPDX-License-Identifier: GPL-3.0-or-later
// One record per account wherever it lies, and root's honoured by every
// account: runs against a filesystem that never answers, run after run with
// no reset between them, leave one stuck process while a service account's
// session directory comes and goes, and while root and service accounts
// take turns, root first; root trusts no other account's record.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "supervisor/cut_off.h"
#include "supervisor/hung_mount.h"
#include "support/run.h"
#include "support/sandbox.h"

namespace volprobe::test {
namespace {

using strings = std::vector<std::string>;

const std::string timed_out = "CRITICAL - Plugin timed out\n";

// daemon/daemon, the third account.
constexpr account daemon_account{1, 1};

class SharedRecord : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs.skip_reason().empty()) GTEST_SKIP() << fs.skip_reason();
    VOLPROBE_REQUIRE_SYSTEM_TABLE(fs.path());
  }

  // A run of -p `path` on a hung filesystem as `as` (root when none): cut
  // off at its timeout when it `asks` the filesystem itself, else ended at
  // once by the record of the run stuck there.
  static void run_as(const std::optional<account>& as, const std::string& path, bool asks) {
    run_options options;
    options.kill_after_seconds = 20;
    options.as_account = as;
    const run_result r =
        run_volprobe({"-t", "1", "-w", "10%", "-c", "5%", "-p", path}, options);
    if (asks)
      expect_cut_off(r, timed_out, 2, 1);
    else
      expect_named_at_once(r, path, "CRITICAL", 2, 1);
  }

  hung_mount fs{"statfs"};
};

// nobody's login session directory, /run/user/65534: there, or moved away
// with what it holds, as when the session ends.
void session_directory(bool there, int turn) {
  if (there) {
    ASSERT_TRUE(mkdir("/run/user", 0755) == 0 || errno == EEXIST) << std::strerror(errno);
    ASSERT_EQ(mkdir("/run/user/65534", 0700), 0) << std::strerror(errno);
    ASSERT_EQ(chown("/run/user/65534", nobody.uid, nobody.gid), 0) << std::strerror(errno);
  } else if (turn > 0) {
    const std::string gone = "/run/session-gone-" + std::to_string(turn);
    ASSERT_EQ(rename("/run/user/65534", gone.c_str()), 0) << std::strerror(errno);
  }
}

TEST_F(SharedRecord, SessionDirectoryComingAndGoingLeavesOneStuckProcess) {
  for (int turn = 0; turn < 6; ++turn) {
    SCOPED_TRACE(turn);
    session_directory(turn % 2 == 1, turn);
    if (HasFatalFailure()) return;
    run_as(nobody, fs.path(), turn == 0);
    EXPECT_EQ(fs.stuck_count(), 1u);
  }
}

// A run of one account's, and whether it asks the filesystem itself.
struct turn {
  std::optional<account> as;  // root where none
  bool asks;
};

struct turns_case {
  const char* name;
  std::vector<turn> turns;
  size_t stuck;
};

TEST_F(SharedRecord, AccountsTakingTurnsHonourRootsRecord) {
  const turns_case cases[] = {
      {"root first",
       {{std::nullopt, true}, {nobody, false}, {daemon_account, false}, {nobody, false},
        {std::nullopt, false}, {daemon_account, false}},
       1},
      // A second filesystem's turn: root reads no other account's record.
      {"a service account first",
       {{nobody, true}, {std::nullopt, true}, {daemon_account, false}, {std::nullopt, false}},
       2},
  };
  const std::string second = fs.path() + "-second";
  size_t stuck_before = 0;
  for (const turns_case& c : cases) {
    SCOPED_TRACE(c.name);
    if (&c != cases) {
      ASSERT_EQ(mkdir(second.c_str(), 0755), 0);
      ASSERT_EQ(fs.mount_another("statfs", second), "");
    }
    for (const turn& t : c.turns) run_as(t.as, &c == cases ? fs.path() : second, t.asks);
    EXPECT_EQ(fs.stuck_count(), stuck_before + c.stuck);
    stuck_before = fs.stuck_count();
  }
}

}  // namespace
}  // namespace volprobe::test
