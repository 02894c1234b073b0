// SPDX-License-Identifier: GPL-3.0-or-later
#include "runtime/ordered_jobs.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace volprobe {
namespace {

// A gate the jobs of a test wait at until the test opens it.
struct gate {
  std::atomic<bool> open{false};
  std::atomic<int> waiting{0};
  void pass() {
    ++waiting;
    while (!open.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
};

// Polls `condition` for up to ten seconds (a hang fails the test instead of
// holding it up).
template <typename Condition>
bool eventually(Condition condition) {
  for (int i = 0; i < 10000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return condition();
}

TEST(WorkerThreadsFor, SizedFromProcessorsCappedAndNoneForSmallLists) {
  struct Case {
    size_t jobs;
    unsigned processors;
    unsigned expected;
  };
  // One thread for every 64 jobs, at most 7 threads.
  const Case cases[] = {
      {0, 16, 0},    {63, 16, 0},   {64, 16, 1},   {200, 16, 3},  {10000, 16, 7},
      {10000, 8, 7}, {10000, 4, 3}, {10000, 2, 1}, {10000, 1, 0}, {64, 2, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(worker_threads_for(c.jobs, c.processors, 64, 7), c.expected)
        << c.jobs << " jobs on " << c.processors << " processors";
}

TEST(AvailableProcessors, FollowsTheAffinityMask) {
  cpu_set_t before;
  ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
  unsigned all = static_cast<unsigned>(CPU_COUNT(&before));
  EXPECT_EQ(available_processors(), all);
  if (all < 2) GTEST_SKIP() << "this machine lets the test run on one processor only";
  // The first two processors of the mask, as taskset -c would give.
  cpu_set_t two;
  CPU_ZERO(&two);
  for (int cpu = 0, n = 0; cpu < CPU_SETSIZE && n < 2; ++cpu)
    if (CPU_ISSET(cpu, &before)) CPU_SET(cpu, &two), ++n;
  ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
  EXPECT_EQ(available_processors(), 2u);
  ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
}

TEST(OrderedResults, EveryJobOnceResultsInListOrder) {
  for (unsigned threads : {0u, 1u, 3u, 8u}) {
    for (size_t count : {size_t{0}, size_t{1}, size_t{100}, size_t{2000}}) {
      auto runs = std::make_unique<std::atomic<int>[]>(count);
      std::atomic<bool> bad_slot{false};
      unsigned slots = threads + 1;
      ordered_results<size_t> results(count, threads, [&](size_t i, unsigned worker) {
        ++runs[i];
        if (worker >= slots) bad_slot = true;
        return i * 3 + 1;
      });
      for (size_t i = 0; i < count; ++i) ASSERT_EQ(results.get(i), i * 3 + 1) << i;
      for (size_t i = 0; i < count; ++i) EXPECT_EQ(runs[i].load(), 1) << "job " << i;
      EXPECT_FALSE(bad_slot.load());
    }
  }
}

TEST(OrderedResults, WithoutThreadsTheCallerRunsEachJobWhenItAsks) {
  std::vector<size_t> order;
  ordered_results<int> results(3, 0, [&](size_t i, unsigned worker) {
    order.push_back(i);
    return static_cast<int>(worker);
  });
  EXPECT_EQ(results.get(0), 0);
  EXPECT_EQ(order, std::vector<size_t>{0});
  EXPECT_EQ(results.get(2), 0);
  EXPECT_EQ(order, (std::vector<size_t>{0, 1, 2}));
}

TEST(OrderedJobs, ABlockedJobTiesUpOneWorkerWhileTheOthersGoOn) {
  auto g = std::make_shared<gate>();
  constexpr size_t count = 200;
  std::vector<int> results(count, -1);
  ordered_jobs jobs(count, 3, [g, &results](size_t i, unsigned) {
    if (i == 150) g->pass();
    results[i] = static_cast<int>(i);
    return true;
  });
  // Without the caller's help (it waits for no job yet), the two other
  // workers do every other job.
  ASSERT_TRUE(eventually([&] { return g->waiting.load() == 1; }));
  ASSERT_TRUE(eventually([&] {
    for (size_t i = 0; i < count; ++i)
      if (i != 150 && !jobs.done(i)) return false;
    return true;
  }));
  EXPECT_FALSE(jobs.done(150));
  g->open = true;
  for (size_t i = 0; i < count; ++i) {
    jobs.wait(i);
    EXPECT_EQ(results[i], static_cast<int>(i));
  }
}

TEST(OrderedJobs, TheCallerRunsTheFrontWhileTheWorkersTakeTheBack) {
  auto g = std::make_shared<gate>();
  constexpr size_t count = 10;
  // The two workers take jobs 9 and 8 first and wait there.
  ordered_results<unsigned> results(count, 2, [g](size_t i, unsigned worker) {
    if (i >= count - 2) g->pass();
    return worker;
  });
  ASSERT_TRUE(eventually([&] { return g->waiting.load() == 2; }));
  // The caller's slot is 0, the workers' 1 and 2.
  for (size_t i = 0; i < count - 2; ++i) EXPECT_EQ(results.get(i), 0u) << i;
  g->open = true;
  for (size_t i = count - 2; i < count; ++i) {
    EXPECT_GE(results.get(i), 1u) << i;
    EXPECT_LE(results.get(i), 2u) << i;
  }
}

// What the caller said of its sleeps (the hook is a plain function).
std::atomic<size_t> slept_on{SIZE_MAX};
std::atomic<int> woke{0};
void note_sleep(size_t index, bool asleep) {
  if (asleep)
    slept_on = index;
  else
    ++woke;
}

TEST(OrderedJobs, TheCallerTellsWhichJobItSleepsOn) {
  auto g = std::make_shared<gate>();
  // The worker takes job 3 and waits there; the caller runs 0 to 2 itself
  // without sleeping, then sleeps on 3 until the worker is let go.
  ordered_results<size_t> results(
      4, 1,
      [g](size_t i, unsigned) {
        if (i == 3) g->pass();
        return i;
      },
      note_sleep);
  ASSERT_TRUE(eventually([&] { return g->waiting.load() == 1; }));
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(results.get(i), i);
  EXPECT_EQ(slept_on.load(), SIZE_MAX);
  std::thread opener([g] {
    eventually([] { return slept_on.load() == 3; });
    g->open = true;
  });
  EXPECT_EQ(results.get(3), 3u);
  opener.join();
  EXPECT_EQ(slept_on.load(), 3u);
  EXPECT_EQ(woke.load(), 1);
}

TEST(OrderedJobs, TeardownDoesNotWaitForABlockedJob) {
  auto g = std::make_shared<gate>();
  auto returned = std::make_shared<std::atomic<bool>>(false);
  {
    ordered_results<std::vector<int>> results(4, 2, [g, returned](size_t i, unsigned) {
      if (i == 3) {
        g->pass();
        *returned = true;
      }
      return std::vector<int>(100, static_cast<int>(i));
    });
    EXPECT_EQ(results.get(0), std::vector<int>(100, 0));
    ASSERT_TRUE(eventually([&] { return g->waiting.load() == 1; }));
  }
  // The pool is gone and its worker is still inside job 3; once let go, it
  // stores its result into memory that is still there.
  EXPECT_FALSE(returned->load());
  g->open = true;
  EXPECT_TRUE(eventually([&] { return returned->load(); }));
}

TEST(OrderedJobs, AfterStopTheCallerRunsTheJobsNobodyTook) {
  auto g = std::make_shared<gate>();
  constexpr unsigned threads = 2;
  constexpr size_t count = 10;
  ordered_results<unsigned> results(count, threads, [g](size_t i, unsigned worker) {
    if (i >= count - threads) g->pass();
    return worker;
  });
  ASSERT_TRUE(eventually([&] { return g->waiting.load() == static_cast<int>(threads); }));
  results.stop();
  g->open = true;
  for (size_t i = count - threads; i < count; ++i) {
    EXPECT_GE(results.get(i), 1u) << i;
    EXPECT_LE(results.get(i), threads) << i;
  }
  for (size_t i = 0; i < count - threads; ++i) EXPECT_EQ(results.get(i), 0u) << i;
}

TEST(OrderedResults, AResultThatStopsLeavesTheRestToTheCaller) {
  // The worker takes the last job first, and its result stops the pool: the
  // worker takes no other, the caller runs them all.
  using result = std::pair<unsigned, bool>;  // the slot, and whether it stops the pool
  constexpr size_t count = 10;
  std::atomic<bool> last_done{false};
  ordered_results<result> results(
      count, 1,
      [&](size_t i, unsigned worker) {
        if (i == count - 1 && worker == 1) last_done = true;
        return result{worker, i == count - 1};
      },
      nullptr, [](const result& r) { return r.second; });
  if (!eventually([&] { return last_done.load(); }))
    GTEST_SKIP() << "no worker thread could be started";
  for (size_t i = 0; i + 1 < count; ++i) EXPECT_EQ(results.get(i).first, 0u) << i;
  EXPECT_EQ(results.get(count - 1).first, 1u);
}

TEST(OrderedJobs, SignalsReachOnlyTheCaller) {
  auto blocked = [](unsigned) {
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return sigismember(&mask, SIGALRM) == 1 && sigismember(&mask, SIGTERM) == 1;
  };
  auto g = std::make_shared<gate>();
  constexpr unsigned threads = 2;
  ordered_results<bool> results(threads + 1, threads, [&, g](size_t i, unsigned worker) {
    if (i > 0) g->pass();
    return worker != 0 ? blocked(worker) : !blocked(worker);
  });
  ASSERT_TRUE(eventually([&] { return g->waiting.load() == static_cast<int>(threads); }));
  // Job 0 is left for the caller; the two workers hold the others.
  EXPECT_TRUE(results.get(0));
  g->open = true;
  for (size_t i = 1; i <= threads; ++i) EXPECT_TRUE(results.get(i)) << i;
}

}  // namespace
}  // namespace volprobe
