// SPDX-License-Identifier: GPL-3.0-or-later
// Jobs whose caller waits for each one a limited time.
//
// A filesystem that never answers holds the thread that asks it for good:
// no signal gets it out. A run that is to report such a filesystem and go
// on cannot ask on its own thread. Here worker threads take the jobs of a
// list in list order, and the caller waits for each job at most a given
// time from when a worker began it; a job that has had its time is written
// off (its worker stays in it) and a new worker takes its place, so that a
// few jobs that never end hold up the list by one limit, side by side,
// rather than one after another.
//
// As with ordered_jobs, the workers run with every signal blocked and
// teardown never waits for a job: a job must only read what lives until the
// process ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace volprobe {

class bounded_jobs {
 public:
  // Runs job `index` on worker thread `worker` (0 up, in the order the
  // workers were started).
  using job_fn = std::function<void(size_t index, unsigned worker)>;

  // Starts `threads` workers (at least one, at most `count`) on jobs
  // 0 .. count-1; while jobs are written off, up to `max_threads` in all.
  bounded_jobs(size_t count, unsigned threads, unsigned max_threads, job_fn job);
  // Hands out no further job; never waits for one.
  ~bounded_jobs();
  bounded_jobs(const bounded_jobs&) = delete;
  bounded_jobs& operator=(const bounded_jobs&) = delete;

  // Waits until job `index` is done (true), or until it has run for
  // `limit_ns` since a worker began it (false: written off). A job not yet
  // begun is waited for until it begins. Waits for no job when no worker
  // could be started at all (false at once).
  bool wait(size_t index, std::int64_t limit_ns);

 private:
  struct state;
  std::shared_ptr<state> state_;
  unsigned started_;      // workers started so far
  unsigned max_threads_;  // at most this many
};

// The results of `count` jobs, each waited for a limited time:
// `measure(index)` gives result `index` on a worker thread.
template <typename Result>
class bounded_results {
 public:
  using measure_fn = std::function<Result(size_t index, unsigned worker)>;

  bounded_results(size_t count, unsigned threads, unsigned max_threads, measure_fn measure)
      : results_(std::make_shared<Result[]>(count)),
        jobs_(count, threads, max_threads,
              [results = results_, measure = std::move(measure)](size_t i, unsigned worker) {
                results[i] = measure(i, worker);
              }) {}

  // Result `index` once it is there, or null when it did not come within
  // `limit_ns` of its job's start (see bounded_jobs::wait).
  const Result* get(size_t index, std::int64_t limit_ns) {
    return jobs_.wait(index, limit_ns) ? &results_[index] : nullptr;
  }

 private:
  // Shared with the jobs, so that a worker coming back late writes into
  // live memory.
  std::shared_ptr<Result[]> results_;
  bounded_jobs jobs_;
};

}  // namespace volprobe
