// SPDX-License-Identifier: GPL-3.0-or-later
// Inside the supervisor: what the run tells it in the page they share, its
// view of the deadline, and the output it passes on. Internal to
// src/supervisor (and its tests); the rest of the program uses supervisor.h.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/status_messages.h"
#include "supervisor/output_space.h"
#include "supervisor/record.h"
#include "supervisor/run_page.h"

namespace volprobe::supervisor {

// How long after the run's own alarm the supervisor cuts the run off, so that
// an ordinary slow run still ends through its own handler.
inline constexpr std::int64_t backstop_grace_ns = 250'000'000;
// How long the supervisor goes on trying to write once it has given up on
// the run (a caller that does not read must not hold it).
inline constexpr std::int64_t final_write_ns = 200'000'000;

// How long the supervisor waits for a run that said it is exiting to be
// gone, before it ends with the status the run told it: a worker thread
// stuck in a query keeps the process from ending.
inline constexpr std::int64_t exit_grace_ns = 100'000'000;

// The supervisor's view of the run's timeout.
struct deadline_state {
  std::int64_t start_ns = 0;  // when the run started
  int interval = 0;           // the timeout interval in force
  int state = 0;              // the timeout state in force
  int query_timeout = 0;      // seconds a query may take; 0: no limit
  bool armed = false;
  std::int64_t armed_ns = 0;
  int armed_interval = 0;  // the interval the run's alarm was armed with
  bool fired = false;      // the run's alarm handler fired: the timeout line stands
  bool exiting = false;    // the run is exiting, its output written
  int exit_status = 0;     // the status it exits with
  std::int64_t exiting_ns = 0;
};

// The view as the run's page shows it now, for a run started at `start_ns`.
deadline_state read_view(const run_page& page, std::int64_t start_ns);

// Writes the settings in force, and with `armed_ns` (non-zero) the moment
// the run's alarm was armed, for the supervisor to read; only the run writes
// them.
void write_settings(run_page& page, const timeout_settings& now, std::int64_t armed_ns = 0);

// The moment the supervisor ends the run: start + interval before arming,
// arming + interval + backstop_grace_ns after it.
std::int64_t deadline_ns(const deadline_state& view);

// Whether the supervisor, waiting on view `before`, must look at once to
// keep to `after`: its deadline comes sooner, or a query timeout does.
bool comes_sooner(const deadline_state& before, const deadline_state& after);

// The CLOCK_MONOTONIC time in nanoseconds.
std::int64_t monotonic_ns();

// What the supervisor works with: the shared memory that holds the run's
// standard output and error; the page it shares with the run, the run's
// query slots when it has no place in the record (none when they could not
// be had), and its place in the record (none without the record), whose
// slots the supervisor maps when it needs them.
struct relay_setup {
  const output_space* output = nullptr;
  run_page* page = nullptr;
  place_page* slots = nullptr;
  record_file record;
};

// How long a query of the run is in progress before its supervisor notes
// the device number of its filesystem for other runs, and how often it
// looks while the run lives.
inline constexpr std::int64_t note_device_after_ns = 100'000'000;

// Waits for the run to end, passes on its output, then exits as it did;
// exits with the timeout state at the deadline. Never returns.
[[noreturn]] void supervise(pid_t child, const relay_setup& setup, deadline_state view);

}  // namespace volprobe::supervisor
