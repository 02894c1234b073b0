// SPDX-License-Identifier: GPL-3.0-or-later
// The supervisor's view of the deadline, folded from the run's messages, and
// the lines it writes itself.
#include <string.h>
#include <time.h>

#include "runtime/runtime.h"
#include "supervisor/protocol.h"

namespace volprobe::supervisor {

std::int64_t monotonic_ns() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void apply_message(deadline_state& view, const message& msg) {
  switch (msg.kind) {
    case message_kind::settings_changed:
      view.interval = msg.interval;
      view.state = msg.state;
      view.query_timeout = msg.query_timeout;
      break;
    case message_kind::timeout_armed:
      view.interval = view.armed_interval = msg.interval;
      view.state = msg.state;
      view.query_timeout = msg.query_timeout;
      view.armed = true;
      view.armed_ns = msg.time_ns;
      break;
    case message_kind::alarm_fired:
      view.state = msg.state;
      view.fired = true;
      break;
    case message_kind::run_ending:
      view.exiting = true;
      view.exit_status = msg.state;
      view.exiting_ns = msg.time_ns;
      break;
    default:
      break;
  }
}

std::int64_t deadline_ns(const deadline_state& view) {
  if (!view.armed) return view.start_ns + std::int64_t{view.interval} * 1'000'000'000;
  return view.armed_ns + std::int64_t{view.armed_interval} * 1'000'000'000 +
         backstop_grace_ns;
}

std::string timeout_line(int state) {
  return std::string(state_text(state)) + " - Plugin timed out\n";
}

std::string crash_line(int signo) {
  const char* name = sigdescr_np(signo);
  return xasprintf("UNKNOWN - volprobe ended by signal %d (%s)\n", signo,
                   name ? name : "unknown signal");
}

}  // namespace volprobe::supervisor

namespace volprobe::supervisor {

std::string not_responding_line(int state, std::string_view path, const std::string& how) {
  return "DISK " + std::string(state_text(state)) + " - " + std::string(path) +
         " is not responding: " + how + "\n";
}

}  // namespace volprobe::supervisor
