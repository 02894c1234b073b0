// SPDX-License-Identifier: GPL-3.0-or-later
// What the run process keeps of its supervisor: set up by start(), used by
// the calls the run makes afterwards. Internal to src/supervisor.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <cstdint>

#include "supervisor/other_records.h"
#include "supervisor/record.h"
#include "supervisor/record_dir.h"
#include "supervisor/run_page.h"
#include "supervisor/supervisor.h"

namespace volprobe::supervisor {

struct run_side {
  bool supervised = false;  // in the run under its supervisor only
  pid_t supervisor_pid = -1;
  pthread_t main_thread{};  // the thread that started the run
  std::int64_t start_ns = 0;  // when start() was called, on the CLOCK_MONOTONIC clock
  // The timeout settings in force: the one copy the run keeps; the page
  // shows the supervisor what they are.
  timeout_settings settings;
  // Shared with the supervisor: the settings it knows, and the run's held
  // output; a run has a supervisor only with it.
  run_page* page = nullptr;
  // The run's query slots: its place in the record, else anonymous memory
  // shared with the supervisor; none when neither could be had.
  place_page* own = nullptr;
  // The record file mapped, the run's own place in it (-1: none) and its
  // open of the file; null without the record.
  place_page* window = nullptr;
  int own_place = -1;
  int record_fd = -1;
  // The account's other records and root's, read before each query.
  other_records others;
  // Where the record is, or every place refused for it; and when the
  // record is not kept after all, the one thing (the file, the namespace)
  // that could not be used.
  record_dir_found record_dir;
  place_refused record_unusable;
};

// Makes the run tell its supervisor the status it exits with, when it
// exits; before anything else registers what to do at exit, so that it comes
// after all of it (standard output flushed and closed).
void announce_exit_status();

// The run's side; in the supervisor and in an unsupervised run,
// `supervised` is false.
extern run_side the_run;

}  // namespace volprobe::supervisor
