// SPDX-License-Identifier: GPL-3.0-or-later
// The bounded job pool: workers that take jobs in list order, a caller that
// waits for each a limited time and replaces the workers it writes off.
#include "runtime/bounded_jobs.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "runtime/ordered_jobs.h"

namespace volprobe {

namespace {
using clock = std::chrono::steady_clock;
}  // namespace

// What the workers share with the caller; it outlives the pool object for
// as long as a worker is still inside a job.
struct bounded_jobs::state {
  state(size_t n, job_fn fn) : count(n), job(std::move(fn)), began(n), finished(n, false) {}

  const size_t count;
  const job_fn job;
  std::mutex mutex;
  std::condition_variable changed;  // a job began or ended
  size_t next = 0;                  // the first job no worker has taken
  bool stopping = false;
  std::vector<clock::time_point> began;  // valid for the jobs before `next`
  std::vector<bool> finished;

  void work(unsigned worker) {
    std::unique_lock<std::mutex> lock(mutex);
    while (!stopping && next < count) {
      const size_t i = next++;
      began[i] = clock::now();
      changed.notify_all();
      lock.unlock();
      job(i, worker);
      lock.lock();
      finished[i] = true;
      changed.notify_all();
    }
  }
};

namespace {

// Starts worker `worker` on `s`; false when no thread can be had.
template <typename State>
bool start_worker(const std::shared_ptr<State>& s, unsigned worker) {
  try {
    start_signal_free_thread([s, worker] { s->work(worker); }).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace

bounded_jobs::bounded_jobs(size_t count, unsigned threads, unsigned max_threads, job_fn job)
    : state_(std::make_shared<state>(count, std::move(job))),
      started_(0),
      max_threads_(std::max(max_threads, 1u)) {
  threads = static_cast<unsigned>(std::clamp<size_t>(threads, 1, std::max<size_t>(count, 1)));
  while (started_ < threads && start_worker(state_, started_)) ++started_;
}

bounded_jobs::~bounded_jobs() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->stopping = true;
}

bool bounded_jobs::wait(size_t index, std::int64_t limit_ns) {
  state& s = *state_;
  std::unique_lock<std::mutex> lock(s.mutex);
  for (;;) {
    if (s.finished[index]) return true;
    if (started_ == 0) return false;
    if (index >= s.next) {
      s.changed.wait(lock);
      continue;
    }
    const clock::time_point cut = s.began[index] + std::chrono::nanoseconds(limit_ns);
    if (s.changed.wait_until(lock, cut, [&] { return s.finished[index]; })) return true;
    // Written off: its worker stays in it; another takes the jobs after it.
    if (s.next < s.count && started_ < max_threads_) {
      lock.unlock();
      if (start_worker(state_, started_)) ++started_;
    }
    return false;
  }
}

}  // namespace volprobe
