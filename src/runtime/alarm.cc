// SPDX-License-Identifier: GPL-3.0-or-later
// The run's own alarm: the SIGALRM handler, the one place that arms it, and
// what the supervisor hears of the timeout settings.
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "runtime/i18n.h"
#include "runtime/runtime.h"
#include "runtime/timeout.h"
#include "supervisor/supervisor.h"

namespace volprobe {

namespace {

// When the run started, on the CLOCK_MONOTONIC clock.
std::int64_t started_ns = 0;

std::int64_t monotonic_seconds_ns() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

supervisor::timeout_settings settings_in_force() {
  return supervisor::timeout_settings{timeout_interval, timeout_state, query_timeout};
}

}  // namespace

void write_whole(int fd, const void* data, size_t length) {
  const char* p = static_cast<const char*>(data);
  while (length > 0) {
    ssize_t n = write(fd, p, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    length -= static_cast<size_t>(n);
  }
}

void timeout_alarm_handler(int signo) {
  if (signo != SIGALRM) return;
  const char* word = state_text(timeout_state);
  write_whole(STDOUT_FILENO, word, strlen(word));
  static constexpr char tail[] = " - Plugin timed out\n";
  write_whole(STDOUT_FILENO, tail, sizeof tail - 1);
  supervisor::alarm_fired(timeout_state);
  // The normal exit path, so that output the run still buffers follows the
  // line.
  exit(timeout_state);
}

void arm_timeout() {
  if (signal(SIGALRM, timeout_alarm_handler) == SIG_ERR)
    die(STATE_UNKNOWN, "%s", _("Cannot catch SIGALRM"));
  // The interval counts from the start of the run: whole seconds spent
  // before arming (a probe that waited on another run) are not given again.
  supervisor::timeout_settings armed = settings_in_force();
  const std::int64_t spent = (monotonic_seconds_ns() - started_ns) / 1'000'000'000;
  if (spent > 0)
    armed.interval = static_cast<int>(std::max<std::int64_t>(armed.interval - spent, 1));
  alarm(static_cast<unsigned>(armed.interval));
  supervisor::arm(armed);
}

void start_supervised_run() {
  started_ns = monotonic_seconds_ns();
  supervisor::start(settings_in_force());
}

void note_timeout_settings() { supervisor::change_settings(settings_in_force()); }

void note_timeout_settings(const timeout_values& values) {
  supervisor::change_settings(
      supervisor::timeout_settings{values.interval, values.state, values.query_timeout});
}

}  // namespace volprobe
