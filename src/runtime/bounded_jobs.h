// SPDX-License-Identifier: GPL-3.0-or-later
// Jobs whose caller waits for each one a limited time.
//
// A filesystem that never answers holds the thread that asks it for good:
// no signal gets it out. A run that is to report such a filesystem and go
// on cannot ask on its own thread. Here worker threads take the jobs of a
// list in list order (more may be added to its end while they run; idle
// workers wait for them), and the caller waits for each job at most a given
// time from when a worker began it, and for none beyond a cut-off time for
// the whole list. A worker that stays in a job longer than a healthy job
// takes is replaced by a new one at once (up to a cap), so that the jobs
// after it begin while it waits: a few jobs that never end hold up the
// list by one limit, side by side, rather than one after another. A job
// that has had its time is written off (its worker stays in it).
//
// As with ordered_jobs, the workers run with every signal but the faults
// blocked, and teardown never waits for a job: a job must only read what
// lives until the process ends.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace volprobe {

// How the wait for one job ended.
struct job_wait {
  enum outcome_kind {
    done,         // the job ended
    written_off,  // it began but had its time without ending
    not_begun,    // no worker began it in time (every worker held, or none)
  };
  outcome_kind outcome;
  std::int64_t ran_ns = 0;  // written_off: how long it had run
};

class bounded_jobs {
 public:
  using clock = std::chrono::steady_clock;
  // Runs job `index` on worker thread `worker` (0 up, in the order the
  // workers were started).
  using job_fn = std::function<void(size_t index, unsigned worker)>;

  // A worker that has been in one job this long counts as held by it: while
  // jobs wait to begin, another is started in its place.
  static constexpr std::int64_t held_after_ns = 20'000'000;

  // A pool of at most `max_threads` workers (at least one) on `job`, with
  // no jobs yet.
  bounded_jobs(unsigned max_threads, job_fn job);
  // Hands out no further job; never waits for one.
  ~bounded_jobs();
  bounded_jobs(const bounded_jobs&) = delete;
  bounded_jobs& operator=(const bounded_jobs&) = delete;

  // Appends `count` jobs, numbered after those added before, and returns
  // the first one's number; from now on at least `threads` workers (within
  // the cap) are kept free for the jobs waiting, started at once where they
  // are missing. Never throws: see started() and start_error().
  size_t add(size_t count, unsigned threads);

  // Waits until job `index` is done, has run for `limit_ns` since a worker
  // began it, or `cut` comes, whichever is first. A job not yet begun is
  // given up at once when no worker is left to begin it.
  job_wait wait(size_t index, std::int64_t limit_ns,
                clock::time_point cut = clock::time_point::max());

  // The workers started so far; 0 when not even one could be.
  unsigned started() const { return started_; }
  // The errno of the first worker that could not be started; 0 when every
  // one started.
  int start_error() const { return start_error_; }

 private:
  struct state;
  // Starts workers while fewer than wanted are free and jobs wait to begin,
  // within the cap. Called with `lock` held; unlocks it while starting.
  void keep_free_workers(std::unique_lock<std::mutex>& lock, clock::time_point now);
  bool start_worker();

  std::shared_ptr<state> state_;
  unsigned wanted_ = 1;   // workers not held that the pool keeps
  unsigned started_ = 0;  // workers started so far
  unsigned max_threads_;  // at most this many
  int start_error_ = 0;
};

// The results of jobs, each waited for a limited time: `run(job, worker)`
// gives a job's result on a worker thread. Jobs may be added while others
// run.
template <typename Job, typename Result>
class bounded_results {
 public:
  using run_fn = std::function<Result(const Job& job, unsigned worker)>;

  bounded_results(unsigned max_threads, run_fn run)
      : shared_(std::make_shared<shared>()),
        jobs_(max_threads, [s = shared_, run = std::move(run)](size_t i, unsigned worker) {
          const Job* job;
          Result* result;
          {
            std::lock_guard<std::mutex> lock(s->mutex);
            job = &s->jobs[i];
            result = &s->results[i];
          }
          *result = run(*job, worker);
        }) {}

  // Appends `jobs` (see bounded_jobs::add); returns the first one's number.
  size_t add(std::vector<Job> jobs, unsigned threads) {
    {
      std::lock_guard<std::mutex> lock(shared_->mutex);
      for (Job& job : jobs) {
        shared_->jobs.push_back(std::move(job));
        shared_->results.emplace_back();
      }
    }
    return jobs_.add(jobs.size(), threads);
  }
  // See bounded_jobs::wait; then result(index) is there when it is done.
  job_wait wait(size_t index, std::int64_t limit_ns,
                bounded_jobs::clock::time_point cut = bounded_jobs::clock::time_point::max()) {
    return jobs_.wait(index, limit_ns, cut);
  }
  // Result `index`, once a wait for it ended done.
  const Result& result(size_t index) const {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->results[index];
  }

  const bounded_jobs& jobs() const { return jobs_; }

 private:
  // Shared with the workers, so that one coming back late writes into live
  // memory. Deques: an element stays where it is while more are added.
  struct shared {
    std::mutex mutex;  // guards the deques' shape, not the elements
    std::deque<Job> jobs;
    std::deque<Result> results;
  };
  std::shared_ptr<shared> shared_;
  bounded_jobs jobs_;
};

}  // namespace volprobe
