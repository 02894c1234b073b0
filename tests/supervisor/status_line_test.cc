// SPDX-License-Identifier: GPL-3.0-or-later
// The first line a caller reads is the status line of the state the run
// exits with, however the run ends: runs over a long mount table are killed
// at random moments, many of them while they write their output, and the
// supervisor's own line comes first, on a line of its own, before what the
// run had written.
#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/run.h"
#include "support/sandbox.h"

namespace volprobe::test {
namespace {

using strings = std::vector<std::string>;

constexpr int mounts = 1500;
constexpr int kills = 100;
const std::string killed_line = "UNKNOWN - volprobe ended by signal 9 (Killed)";

// The first child of thread `pid` of process `pid`, or -1.
pid_t first_child(pid_t pid) {
  const std::string id = std::to_string(pid);
  std::ifstream children("/proc/" + id + "/task/" + id + "/children");
  pid_t child = -1;
  return children >> child ? child : -1;
}

// The run of a supervised volprobe this test's thread started: the child
// of its supervisor, which is the child of this thread; -1 when none is.
pid_t find_run() {
  const pid_t supervisor = first_child(getpid());
  return supervisor > 0 ? first_child(supervisor) : -1;
}

// Kills the run of the next volprobe started, `delay` after it is found.
class run_killer {
 public:
  explicit run_killer(std::chrono::microseconds delay)
      : thread_([this, delay] {
          const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
          pid_t run = -1;
          while (!done_ && (run = find_run()) < 0 && std::chrono::steady_clock::now() < give_up) {
          }
          if (run < 0) return;
          std::this_thread::sleep_for(delay);
          if (!done_) kill(run, SIGKILL);
        }) {}
  ~run_killer() {
    done_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// The first line of `out`, without its newline.
std::string first_line(const std::string& out) { return out.substr(0, out.find('\n')); }

class StatusLine : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!box.ready()) {
      if (!box.skip_reason().empty()) GTEST_SKIP() << box.skip_reason();
      FAIL() << box.error();
    }
    for (int i = 0; i < mounts; ++i)
      ASSERT_FALSE(box.mount_tmpfs("m" + std::to_string(i), 1 << 20, 100).empty()) << box.error();
  }

  sandbox box;
};

TEST_F(StatusLine, RunKilledAnywhereInItsOutputShowsTheCrashLineFirst) {
  // The sandbox's mounts only, whose output is the same from run to run.
  const std::string only = "^" + box.root() + "/";
  const std::vector<strings> cases = {
      {"-w", "10%", "-c", "5%", "-r", only},
      {"-vvv", "-w", "10%", "-c", "5%", "-r", only},
  };
  for (const strings& args : cases) {
    SCOPED_TRACE(args[0]);
    // How long a whole run takes here: the kills fall within it.
    const auto start = std::chrono::steady_clock::now();
    const run_result whole = run_volprobe(args);
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);
    ASSERT_EQ(whole.exit_status, 0) << whole;
    // -vvv traces come before the status line, in a run that ends normally.
    if (args[0] != "-vvv") {
      ASSERT_EQ(first_line(whole.out).rfind("DISK OK - ", 0), 0u) << whole;
    }

    std::mt19937 random(12345);
    std::uniform_int_distribution<long> moment(0, took.count());
    int killed = 0;
    for (int i = 0; i < kills; ++i) {
      run_result r;
      {
        run_killer killer{std::chrono::microseconds(moment(random))};
        r = run_volprobe(args);
      }
      const std::string first = first_line(r.out);
      if (r.exit_status == 3) {
        ++killed;
        EXPECT_EQ(first, killed_line) << "kill " << i;
        // What the run had written follows, from its start.
        const std::string rest = r.out.substr(first.size() + 1);
        EXPECT_EQ(whole.out.compare(0, rest.size(), rest), 0) << "kill " << i;
      } else {
        EXPECT_EQ(r.exit_status, 0) << "kill " << i << ": " << r;
        EXPECT_EQ(first, first_line(whole.out)) << "kill " << i;
      }
    }
    EXPECT_GT(killed, 0) << "no kill landed before the runs ended";
    std::printf("%s: %d of %d runs killed before they ended\n", args[0].c_str(), killed, kills);
  }
}

}  // namespace
}  // namespace volprobe::test
