// SPDX-License-Identifier: GPL-3.0-or-later
// Inside the supervisor: what the run tells it over the control pipe, its
// view of the deadline, and the relay. Internal to src/supervisor (and its
// tests); the rest of the program uses supervisor.h.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "supervisor/record.h"
#include "supervisor/run_page.h"

namespace volprobe::supervisor {

// What the run tells its supervisor over the control pipe.
enum class message_kind : std::int32_t {
  settings_changed = 1,  // the timeout settings changed
  timeout_armed = 2,     // the run's own alarm is armed from `time_ns` on
  alarm_fired = 3,       // the run's handler has written the timeout line
  job_awaited = 4,       // the run waits for a job on a worker thread (run page)
  run_ending = 5,        // the run is exiting with `state`, its output written
};

// One control message; far below PIPE_BUF, so every write is atomic.
struct message {
  message_kind kind{};
  std::int32_t interval = 0;
  std::int32_t state = 0;
  std::int32_t query_timeout = 0;
  std::int64_t time_ns = 0;
};

// How long after the run's own alarm the supervisor cuts the run off, so that
// an ordinary slow run still ends through its own handler.
inline constexpr std::int64_t backstop_grace_ns = 250'000'000;
// How long the supervisor goes on trying to write once it has given up on
// the run (a caller that does not read must not hold it).
inline constexpr std::int64_t final_write_ns = 200'000'000;

// How long the supervisor waits for a run that said it is exiting to be
// gone, before it ends with the status the run told it: a worker thread
// stuck in a query keeps the process and its pipes from ending.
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
  bool fired = false;      // the run has printed the timeout line itself
  bool exiting = false;    // the run is exiting, its output written
  int exit_status = 0;     // the status it exits with
  std::int64_t exiting_ns = 0;
};

// Folds one control message into the view.
void apply_message(deadline_state& view, const message& msg);

// The moment the supervisor ends the run: start + interval before arming,
// arming + interval + backstop_grace_ns after it.
std::int64_t deadline_ns(const deadline_state& view);

// The CLOCK_MONOTONIC time in nanoseconds.
std::int64_t monotonic_ns();

// "<STATE> - Plugin timed out\n" for a timeout state.
std::string timeout_line(int state);

// The line that reports a run ended by signal `signo`.
std::string crash_line(int signo);

// "DISK <STATE> - <path> is not responding: " and `how`, a line.
std::string not_responding_line(int state, std::string_view path, const std::string& how);

// What the supervisor works with: the pipes of the run's standard output
// and error (err_fd is -1 when both go through out_fd), the control pipe,
// and whether a write to a pipe without reader would have ended the run
// (SIGPIPE neither ignored, caught nor blocked by the caller); the page it
// shares with the run and the run's query slots (none when they could not
// be had), and the run's place in the record (none without the record).
struct relay_setup {
  int out_fd = -1;
  int err_fd = -1;
  int control_fd = -1;
  bool broken_pipe_kills = true;
  run_page* page = nullptr;
  place_page* slots = nullptr;
  record_file record;
};

// How long a query of the run is in progress before its supervisor notes
// the device number of its filesystem for other runs, and how often it
// looks while the run lives.
inline constexpr std::int64_t note_device_after_ns = 100'000'000;

// Relays the run's output until it ends, then exits as it did; exits with
// the timeout state at the deadline. Never returns.
[[noreturn]] void supervise(pid_t child, const relay_setup& setup, deadline_state view);

}  // namespace volprobe::supervisor
