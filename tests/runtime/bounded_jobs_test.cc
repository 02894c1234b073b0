// SPDX-License-Identifier: GPL-3.0-or-later
// The bounded job pool: a job that never ends is written off at its limit
// and the jobs after it still get done, by a worker started in its place;
// jobs that never end side by side cost one limit, not one each.
#include "runtime/bounded_jobs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace volprobe {
namespace {

using namespace std::chrono_literals;
using clock = std::chrono::steady_clock;

// Jobs marked 'h' block until the process ends (their workers are written
// off), the others return their index times 100 plus their worker's.
struct blocking_jobs {
  explicit blocking_jobs(std::string kinds) : kinds(std::move(kinds)) {}
  std::string kinds;
  int operator()(size_t i, unsigned worker) const {
    if (kinds[i] == 'h')
      for (;;) std::this_thread::sleep_for(1h);
    return static_cast<int>(i * 100 + worker);
  }
};

constexpr std::int64_t limit_ns = 100'000'000;

TEST(BoundedJobs, WritesOffAJobAtItsLimitAndGoesOn) {
  struct row {
    const char* kinds;
    unsigned threads;
  };
  // One worker: each written-off job brings in the next worker, which has a
  // number of its own (a written-off worker keeps its number for good).
  for (const row& r : {row{"h..", 1}, row{".h.", 1}, row{"..h", 1}, row{"hh.", 1}}) {
    SCOPED_TRACE(r.kinds);
    const std::string kinds = r.kinds;
    bounded_results<int> jobs(kinds.size(), r.threads, 8, blocking_jobs(kinds));
    int written_off = 0;
    for (size_t i = 0; i < kinds.size(); ++i) {
      const auto started = clock::now();
      const int* result = jobs.get(i, limit_ns);
      const auto waited = clock::now() - started;
      if (kinds[i] == 'h') {
        EXPECT_EQ(result, nullptr) << i;
        EXPECT_GE(waited, 90ms) << i;
        ++written_off;
      } else {
        ASSERT_NE(result, nullptr) << i;
        EXPECT_EQ(*result, static_cast<int>(i * 100) + written_off) << "job, worker";
      }
    }
  }
}

TEST(BoundedJobs, JobsThatNeverEndSideBySideCostOneLimit) {
  const std::string kinds = "hhhh..";
  const auto started = clock::now();
  bounded_results<int> jobs(kinds.size(), 5, 8, blocking_jobs(kinds));
  for (size_t i = 0; i < kinds.size(); ++i)
    EXPECT_EQ(jobs.get(i, limit_ns) == nullptr, kinds[i] == 'h') << i;
  const auto took = clock::now() - started;
  EXPECT_GE(took, 90ms);
  EXPECT_LT(took, 350ms) << "waited one after another";
}

TEST(BoundedJobs, NoMoreWorkersThanTheCap) {
  // Two workers at most, both written off: the third job never begins.
  // The waiter stays behind: what it uses lives until the process ends.
  const std::string kinds = "hh.";
  auto* jobs = new bounded_results<int>(kinds.size(), 1, 2, blocking_jobs(kinds));
  EXPECT_EQ(jobs->get(0, limit_ns), nullptr);
  EXPECT_EQ(jobs->get(1, limit_ns), nullptr);
  static std::atomic<bool> got{false};
  std::thread([jobs] {
    jobs->get(2, limit_ns);
    got = true;
  }).detach();
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(got.load());
}

}  // namespace
}  // namespace volprobe
