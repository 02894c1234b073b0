// SPDX-License-Identifier: GPL-3.0-or-later
// The ordered job pool: claiming in list order, waiting for one job, worker
// threads that signals do not reach.
#include "runtime/ordered_jobs.h"

#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace volprobe {

// What the workers share with the caller; it outlives the pool object for as
// long as a worker is still inside a job.
struct ordered_jobs::state {
  state(size_t n, job_fn fn, sleep_fn sleeping)
      : count(n),
        job(std::move(fn)),
        on_sleep(sleeping),
        unclaimed(ends(0, n)),
        finished(new std::atomic<bool>[n]()) {}

  const size_t count;
  const job_fn job;
  const sleep_fn on_sleep;
  // The jobs nobody has claimed, [front, back): the caller takes them from
  // the front as it needs their results, the workers from the back, so that
  // the two rarely want the same job until they meet. Both ends in one word.
  std::atomic<uint64_t> unclaimed;
  std::atomic<bool> stopping{false};
  std::unique_ptr<std::atomic<bool>[]> finished;
  // The job the caller sleeps on (none: it does not sleep), and what it
  // sleeps on: a worker that finishes that job wakes it.
  static constexpr size_t none = SIZE_MAX;
  std::atomic<size_t> awaited{none};
  std::mutex mutex;
  std::condition_variable wake;

  static uint64_t ends(uint64_t front, uint64_t back) { return front << 32 | back; }

  // The front job if it is unclaimed and not beyond `last`; else count.
  size_t claim_front(size_t last) {
    uint64_t v = unclaimed.load();
    for (;;) {
      uint64_t front = v >> 32, back = v & 0xffffffff;
      if (front >= back || front > last) return count;
      if (unclaimed.compare_exchange_weak(v, ends(front + 1, back))) return front;
    }
  }

  // The back job if one is unclaimed; else count.
  size_t claim_back() {
    uint64_t v = unclaimed.load();
    for (;;) {
      uint64_t front = v >> 32, back = v & 0xffffffff;
      if (front >= back) return count;
      if (unclaimed.compare_exchange_weak(v, ends(front, back - 1))) return back - 1;
    }
  }

  void run(size_t i, unsigned worker) {
    if (!job(i, worker)) stopping.store(true);
    finished[i].store(true);
    if (awaited.load() == i) {
      // The caller checks `finished` under the mutex before it sleeps.
      std::lock_guard<std::mutex> lock(mutex);
      wake.notify_one();
    }
  }

  // Whether job `index` is finished within a short while: a job takes a few
  // microseconds, and spinning that long costs less than sleeping and being
  // woken for every job another thread holds.
  bool spin_until_finished(size_t index) const {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
    for (unsigned round = 1;; ++round) {
      if (finished[index].load()) return true;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
      if (round % 64 == 0 && std::chrono::steady_clock::now() > give_up) return false;
    }
  }

  void work(unsigned worker) {
    while (!stopping.load(std::memory_order_relaxed)) {
      size_t i = claim_back();
      if (i == count) return;
      run(i, worker);
    }
  }
};

std::thread start_signal_free_thread(std::function<void()> fn) {
  // A thread inherits the signal mask of the thread that starts it.
  sigset_t all, old;
  sigfillset(&all);
  // A fault is delivered to the thread that makes it, and a blocked one
  // ends the process: the handler that mends one must run on any thread.
  for (int fault : {SIGBUS, SIGSEGV, SIGILL, SIGFPE}) sigdelset(&all, fault);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  try {
    std::thread t(std::move(fn));
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return t;
  } catch (...) {
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    throw;
  }
}

unsigned available_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

unsigned worker_threads_for(size_t jobs, unsigned processors, size_t min_jobs, unsigned cap) {
  if (jobs < min_jobs || processors < 2) return 0;
  const size_t worth = jobs / std::max<size_t>(min_jobs, 1);
  return static_cast<unsigned>(std::min<size_t>({processors - 1, cap, worth}));
}

ordered_jobs::ordered_jobs(size_t count, unsigned threads, job_fn job, sleep_fn on_sleep)
    : state_(std::make_shared<state>(count, std::move(job), on_sleep)), threads_(threads) {
  unsigned started = 0;
  try {
    for (; started < threads_; ++started)
      start_signal_free_thread([s = state_, w = started + 1] { s->work(w); }).detach();
  } catch (const std::system_error&) {
    // Fewer threads (none at worst) do the same work.
  } catch (const std::bad_alloc&) {
  }
  threads_ = started;
}

ordered_jobs::~ordered_jobs() { stop(); }

void ordered_jobs::stop() { state_->stopping.store(true); }

bool ordered_jobs::done(size_t index) const { return state_->finished[index].load(); }

void ordered_jobs::wait(size_t index) {
  state& s = *state_;
  while (!s.finished[index].load()) {
    size_t i = s.claim_front(index);
    if (i == s.count) break;  // every job up to `index` is taken
    s.run(i, 0);
  }
  if (s.finished[index].load() || s.spin_until_finished(index)) return;
  s.awaited.store(index);
  if (s.on_sleep) s.on_sleep(index, true);
  {
    std::unique_lock<std::mutex> lock(s.mutex);
    s.wake.wait(lock, [&] { return s.finished[index].load(); });
  }
  s.awaited.store(state::none);
  if (s.on_sleep) s.on_sleep(index, false);
}

}  // namespace volprobe
