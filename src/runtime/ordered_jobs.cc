// SPDX-License-Identifier: GPL-3.0-or-later
// The ordered job pool: claiming in list order, waiting for one job, worker
// threads that signals do not reach.
#include "runtime/ordered_jobs.h"

#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace volprobe {

// What the workers share with the caller; it outlives the pool object for as
// long as a worker is still inside a job.
struct ordered_jobs::state {
  state(size_t n, job_fn fn) : count(n), job(std::move(fn)), finished(new std::atomic<bool>[n]()) {}

  const size_t count;
  const job_fn job;
  std::atomic<size_t> next{0};  // the first job nobody has claimed
  std::atomic<bool> stopping{false};
  std::unique_ptr<std::atomic<bool>[]> finished;
  // The job the caller sleeps on (none: it does not sleep), and what it
  // sleeps on: a worker that finishes that job wakes it.
  static constexpr size_t none = SIZE_MAX;
  std::atomic<size_t> awaited{none};
  std::mutex mutex;
  std::condition_variable wake;

  // The next job if one is left, up to `last`; else count.
  size_t claim(size_t last) {
    size_t i = next.load();
    while (i <= last && i < count && !next.compare_exchange_weak(i, i + 1)) {
    }
    return i <= last && i < count ? i : count;
  }

  void run(size_t i, unsigned worker) {
    job(i, worker);
    finished[i].store(true);
    if (awaited.load() == i) {
      // The caller checks `finished` under the mutex before it sleeps.
      std::lock_guard<std::mutex> lock(mutex);
      wake.notify_one();
    }
  }

  void work(unsigned worker) {
    while (!stopping.load(std::memory_order_relaxed)) {
      size_t i = claim(SIZE_MAX - 1);
      if (i == count) return;
      run(i, worker);
    }
  }
};

unsigned available_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

unsigned worker_threads_for(size_t jobs, unsigned processors, size_t min_jobs, unsigned cap) {
  if (jobs < min_jobs || processors < 2) return 0;
  return std::min(processors - 1, cap);
}

ordered_jobs::ordered_jobs(size_t count, unsigned threads, job_fn job)
    : state_(std::make_shared<state>(count, std::move(job))), threads_(threads) {
  if (threads_ == 0) return;
  // Threads inherit the signal mask of the thread that starts them.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  unsigned started = 0;
  try {
    for (; started < threads_; ++started)
      std::thread([s = state_, w = started] { s->work(w); }).detach();
  } catch (const std::system_error&) {
    // Fewer threads (none at worst) do the same work.
  }
  threads_ = started;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

ordered_jobs::~ordered_jobs() { stop(); }

void ordered_jobs::stop() { state_->stopping.store(true); }

bool ordered_jobs::done(size_t index) const { return state_->finished[index].load(); }

void ordered_jobs::wait(size_t index) {
  state& s = *state_;
  while (!s.finished[index].load()) {
    size_t i = s.claim(index);
    if (i == s.count) break;  // every job up to `index` is taken
    s.run(i, threads_);
  }
  if (s.finished[index].load()) return;
  s.awaited.store(index);
  {
    std::unique_lock<std::mutex> lock(s.mutex);
    s.wake.wait(lock, [&] { return s.finished[index].load(); });
  }
  s.awaited.store(state::none);
}

}  // namespace volprobe
