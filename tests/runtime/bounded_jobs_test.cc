// SPDX-License-Identifier: GPL-3.0-or-later
// The bounded job pool: a job that never ends is written off at its limit
// and the jobs after it still get done, by a worker started in its place
// as soon as it is held; jobs that never end side by side cost one limit,
// not one each; nothing is waited for past the cut-off, and a job no worker
// is left to begin is given up at once.
#include "runtime/bounded_jobs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace volprobe {
namespace {

using namespace std::chrono_literals;
using clock = std::chrono::steady_clock;

// A job marked 'h' blocks until the process ends (its worker is written
// off), the others return their index times 100 plus their worker's.
struct kind_job {
  size_t index;
  char kind;
};

int run_kind(const kind_job& job, unsigned worker) {
  if (job.kind == 'h')
    for (;;) std::this_thread::sleep_for(1h);
  return static_cast<int>(job.index * 100 + worker);
}

// A pool of at most `max` workers, `threads` of them kept free, with more
// jobs of `kinds` added as they are asked for.
struct pool : bounded_results<kind_job, int> {
  pool(const std::string& kinds, unsigned threads, unsigned max)
      : bounded_results(max, run_kind) {
    more(kinds, threads);
  }
  void more(const std::string& kinds, unsigned threads) {
    std::vector<kind_job> jobs;
    for (char kind : kinds) jobs.push_back({added++, kind});
    add(std::move(jobs), threads);
  }
  size_t added = 0;
};

constexpr std::int64_t limit_ns = 100'000'000;

TEST(BoundedJobs, WritesOffAJobAtItsLimitAndGoesOn) {
  struct row {
    const char* kinds;
    unsigned threads;
  };
  // One worker: each job that holds it brings in the next worker, which has
  // a number of its own (a held worker keeps its number for good).
  for (const row& r : {row{"h..", 1}, row{".h.", 1}, row{"..h", 1}, row{"hh.", 1}}) {
    SCOPED_TRACE(r.kinds);
    const std::string kinds = r.kinds;
    pool jobs(kinds, r.threads, 8);
    int written_off = 0;
    for (size_t i = 0; i < kinds.size(); ++i) {
      const job_wait w = jobs.wait(i, limit_ns);
      if (kinds[i] == 'h') {
        EXPECT_EQ(w.outcome, job_wait::written_off) << i;
        EXPECT_GE(w.ran_ns, limit_ns) << "written off early: " << i;
        ++written_off;
      } else {
        ASSERT_EQ(w.outcome, job_wait::done) << i;
        EXPECT_EQ(jobs.result(i), static_cast<int>(i * 100) + written_off) << "job, worker";
      }
    }
  }
}

TEST(BoundedJobs, JobsThatNeverEndSideBySideCostOneLimit) {
  const std::string kinds = "hhhh..";
  const auto started = clock::now();
  pool jobs(kinds, 5, 8);
  for (size_t i = 0; i < kinds.size(); ++i)
    EXPECT_EQ(jobs.wait(i, limit_ns).outcome,
              kinds[i] == 'h' ? job_wait::written_off : job_wait::done)
        << i;
  const auto took = clock::now() - started;
  EXPECT_GE(took, 90ms);
  EXPECT_LT(took, 350ms) << "waited one after another";
}

TEST(BoundedJobs, AHeldWorkerIsReplacedBeforeItsJobIsWrittenOff) {
  // One worker, held by the first job: the second is done long before the
  // first has had its limit.
  const std::string kinds = "h.";
  pool jobs(kinds, 1, 4);
  const auto started = clock::now();
  ASSERT_EQ(jobs.wait(1, limit_ns).outcome, job_wait::done);
  EXPECT_LT(clock::now() - started, 60ms);
  EXPECT_EQ(jobs.result(1), 101) << "job, worker";
}

TEST(BoundedJobs, IdleWorkersTakeJobsAddedLater) {
  pool jobs(".", 1, 4);
  for (size_t i = 0; i < 3; ++i) {
    if (i > 0) jobs.more(".", 1);
    ASSERT_EQ(jobs.wait(i, limit_ns).outcome, job_wait::done) << i;
    EXPECT_EQ(jobs.result(i), static_cast<int>(i * 100)) << "job, worker";
  }
  EXPECT_EQ(jobs.jobs().started(), 1u);
}

TEST(BoundedJobs, NoWorkerLeftGivesUpAJobAtOnce) {
  // Two workers at most, both written off: the third job never begins, and
  // its wait says so without waiting.
  const std::string kinds = "hh.";
  pool jobs(kinds, 1, 2);
  EXPECT_EQ(jobs.wait(0, limit_ns).outcome, job_wait::written_off);
  EXPECT_EQ(jobs.wait(1, limit_ns).outcome, job_wait::written_off);
  const auto started = clock::now();
  EXPECT_EQ(jobs.wait(2, limit_ns).outcome, job_wait::not_begun);
  EXPECT_LT(clock::now() - started, 10ms);
}

TEST(BoundedJobs, NothingIsWaitedForPastTheCut) {
  // Limits of a second, a cut after 100 ms: the job in progress is written
  // off at the cut with the time it had; one never begun is given up.
  const std::string kinds = "h.";
  pool jobs(kinds, 1, 1);
  const auto started = clock::now();
  const auto cut = started + 100ms;
  const job_wait hung = jobs.wait(0, 10 * limit_ns, cut);
  EXPECT_EQ(hung.outcome, job_wait::written_off);
  EXPECT_GE(hung.ran_ns, 80'000'000);
  EXPECT_LT(hung.ran_ns, 200'000'000);
  EXPECT_EQ(jobs.wait(1, 10 * limit_ns, cut).outcome, job_wait::not_begun);
  const auto took = clock::now() - started;
  EXPECT_GE(took, 95ms);
  EXPECT_LT(took, 200ms);
}

}  // namespace
}  // namespace volprobe
