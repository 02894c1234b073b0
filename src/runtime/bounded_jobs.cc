// SPDX-License-Identifier: GPL-3.0-or-later
// The bounded job pool: workers that take jobs in list order, a caller that
// waits for each a limited time and replaces the workers that jobs hold.
#include "runtime/bounded_jobs.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <new>
#include <system_error>
#include <thread>

#include "runtime/ordered_jobs.h"

namespace volprobe {

// What the workers share with the caller; it outlives the pool object for
// as long as a worker is still inside a job.
struct bounded_jobs::state {
  static constexpr size_t idle = SIZE_MAX;

  state(unsigned max_workers, job_fn fn)
      : job(std::move(fn)), current(max_workers, idle), since(max_workers) {}

  const job_fn job;
  std::mutex mutex;
  std::condition_variable changed;  // a job was added, began or ended
  size_t count = 0;                 // the jobs added so far
  size_t next = 0;                  // the first job no worker has taken
  bool stopping = false;
  std::vector<clock::time_point> began;  // valid for the jobs before `next`
  std::vector<bool> finished;
  std::vector<bool> written_off;
  unsigned held_for_good = 0;  // workers in a job written off
  // By worker: the job it is in (idle: none) and since when.
  std::vector<size_t> current;
  std::vector<clock::time_point> since;

  void work(unsigned worker) {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return stopping || next < count; });
      if (stopping) return;
      const size_t i = next++;
      began[i] = since[worker] = clock::now();
      current[worker] = i;
      changed.notify_all();
      lock.unlock();
      job(i, worker);
      lock.lock();
      finished[i] = true;
      current[worker] = idle;
      if (written_off[i]) --held_for_good;
      changed.notify_all();
    }
  }

  // The workers not held by a job at `now`, of the first `started`.
  unsigned free_workers(unsigned started, clock::time_point now) const {
    unsigned free = 0;
    for (unsigned w = 0; w < started; ++w)
      if (current[w] == idle || now - since[w] < std::chrono::nanoseconds(held_after_ns)) ++free;
    return free;
  }
};

bounded_jobs::bounded_jobs(unsigned max_threads, job_fn job)
    : state_(std::make_shared<state>(std::max(max_threads, 1u), std::move(job))),
      max_threads_(std::max(max_threads, 1u)) {}

bounded_jobs::~bounded_jobs() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->stopping = true;
  state_->changed.notify_all();  // idle workers end
}

size_t bounded_jobs::add(size_t count, unsigned threads) {
  state& s = *state_;
  std::unique_lock<std::mutex> lock(s.mutex);
  const size_t first = s.count;
  s.count += count;
  s.began.resize(s.count);
  s.finished.resize(s.count, false);
  s.written_off.resize(s.count, false);
  s.changed.notify_all();
  wanted_ = std::max(wanted_, std::clamp(threads, 1u, max_threads_));
  keep_free_workers(lock, clock::now());
  return first;
}

bool bounded_jobs::start_worker() {
  int error = 0;
  try {
    start_signal_free_thread([s = state_, worker = started_] { s->work(worker); }).detach();
    ++started_;
    return true;
  } catch (const std::system_error& e) {
    error = e.code().value();
  } catch (const std::bad_alloc&) {
    error = ENOMEM;
  }
  if (start_error_ == 0) start_error_ = error;
  max_threads_ = started_;  // no more: the next would fail alike
  return false;
}

void bounded_jobs::keep_free_workers(std::unique_lock<std::mutex>& lock, clock::time_point now) {
  state& s = *state_;
  while (s.next < s.count && started_ < max_threads_ && s.free_workers(started_, now) < wanted_) {
    lock.unlock();
    const bool started = start_worker();
    lock.lock();
    if (!started) return;
  }
}

job_wait bounded_jobs::wait(size_t index, std::int64_t limit_ns, clock::time_point cut) {
  state& s = *state_;
  std::unique_lock<std::mutex> lock(s.mutex);
  for (;;) {
    if (s.finished[index]) return {job_wait::done};
    const clock::time_point now = clock::now();
    const bool begun = index < s.next;
    clock::time_point end = cut;
    if (begun) {
      end = std::min(cut, s.began[index] + std::chrono::nanoseconds(limit_ns));
      if (now >= end) {
        // Its worker stays in it; others take the jobs after it.
        s.written_off[index] = true;
        ++s.held_for_good;
        return {job_wait::written_off, (now - s.began[index]).count()};
      }
    } else if (now >= cut || (started_ >= max_threads_ && s.held_for_good >= started_)) {
      return {job_wait::not_begun};
    }
    keep_free_workers(lock, now);
    if (s.finished[index] || (!begun && index < s.next)) continue;
    if (s.next < s.count && started_ < max_threads_)
      end = std::min(end, now + std::chrono::nanoseconds(held_after_ns));
    s.changed.wait_until(lock, end);
  }
}

}  // namespace volprobe
