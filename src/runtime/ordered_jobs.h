// SPDX-License-Identifier: GPL-3.0-or-later
// Jobs run by a few threads, results taken in list order.
//
// Asking the kernel about ten thousand filesystems one after the other takes
// most of a run's time, and nothing in a report depends on the order in which
// the kernel is asked. Here the caller takes the results of a list's jobs in
// list order, running the jobs at the front itself as it comes to them, so
// that it sees what a serial run would have seen, while a few worker threads
// take jobs from the back of the list, until the two meet (they rarely want
// the same job before). A job that blocks (a filesystem that never answers)
// ties up the one worker that runs it; the others go on with other jobs.
//
// Each job is told its thread's slot, 0 on the caller and 1 up on the
// workers: a caller that numbers its threads (the marks of the queries in
// progress) is 0 inside the pool and out.
//
// The workers run with every signal blocked but the faults, so that signals
// reach the caller's thread. Teardown never waits for a job: the pool and
// the results stay alive while a worker is inside one, and the process may
// end at any time, so a job must only read what lives until the process
// ends.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <thread>

namespace volprobe {

// Starts `fn` on a new thread with every signal blocked, so that signals
// reach the caller's thread, but for those of a fault (SIGBUS, SIGSEGV,
// SIGILL, SIGFPE), which go to the thread that makes it; throws
// std::system_error when no thread can be started, std::bad_alloc when
// there is no memory for one.
std::thread start_signal_free_thread(std::function<void()> fn);

// The processors this process may run on (its affinity mask); at least 1.
unsigned available_processors();

// The worker threads worth starting for `jobs` jobs on `processors`
// processors: one for every `min_jobs` jobs (so none for fewer: starting a
// thread would cost more than it saves), at most one less than the
// processors (the caller works too) and at most `cap`.
unsigned worker_threads_for(size_t jobs, unsigned processors, size_t min_jobs, unsigned cap);

// Jobs 0 .. count-1 (fewer than 2^32): the caller runs them from the front
// as it waits for them, the worker threads from the back.
class ordered_jobs {
 public:
  // Runs job `index` on worker slot `worker` (< slots(): 0 on the caller,
  // 1 to threads() on the worker threads, one each); false when the workers
  // are to take no further job after it (see stop).
  using job_fn = std::function<bool(size_t index, unsigned worker)>;
  // Told that the caller goes to sleep until a worker finishes job `index`
  // (asleep) and that it woke (not asleep); called on the caller's thread.
  using sleep_fn = void (*)(size_t index, bool asleep);

  // Starts `threads` worker threads on `job` (none: every job runs on the
  // caller when it is waited for).
  ordered_jobs(size_t count, unsigned threads, job_fn job, sleep_fn on_sleep = nullptr);
  // Hands out no further job and leaves the workers to end on their own;
  // never waits for a job.
  ~ordered_jobs();
  ordered_jobs(const ordered_jobs&) = delete;
  ordered_jobs& operator=(const ordered_jobs&) = delete;

  // Returns once job `index` is done; runs the unclaimed jobs up to `index`
  // on the caller (slot 0) meanwhile.
  void wait(size_t index);
  // Whether job `index` is done; never waits.
  bool done(size_t index) const;
  // The workers take no further job; jobs not yet taken run on the caller
  // when it waits for them. Safe from any thread, a worker's job included.
  void stop();

  unsigned threads() const { return threads_; }
  // Worker slots: the caller's (0), and one per thread (1 to threads()).
  unsigned slots() const { return threads_ + 1; }

 private:
  struct state;
  std::shared_ptr<state> state_;
  unsigned threads_;
};

// The results of `count` measurements taken in list order: `measure(index,
// worker)` gives result `index`, on a worker thread or on the caller. A
// result that `stops` holds true of stops the workers (see
// ordered_jobs::stop), wherever it was measured.
template <typename Result>
class ordered_results {
 public:
  using measure_fn = std::function<Result(size_t index, unsigned worker)>;
  using stop_fn = bool (*)(const Result& result);

  ordered_results(size_t count, unsigned threads, measure_fn measure,
                  ordered_jobs::sleep_fn on_sleep = nullptr, stop_fn stops = nullptr)
      : results_(std::make_shared<Result[]>(count)),
        jobs_(count, threads,
              [results = results_, measure = std::move(measure), stops](size_t i, unsigned w) {
                results[i] = measure(i, w);
                return !(stops && stops(results[i]));
              },
              on_sleep) {}

  // Result `index`, once it is there (see ordered_jobs::wait).
  const Result& get(size_t index) {
    jobs_.wait(index);
    return results_[index];
  }
  void stop() { jobs_.stop(); }

 private:
  // Shared with the job, so that a worker coming back late writes into live
  // memory; an array, as each element is written by its own thread.
  std::shared_ptr<Result[]> results_;
  ordered_jobs jobs_;
};

}  // namespace volprobe
