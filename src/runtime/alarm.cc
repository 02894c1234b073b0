// SPDX-License-Identifier: GPL-3.0-or-later
// The run's own alarm: the SIGALRM handler, the one place that arms it, and
// what the supervisor hears of the timeout settings.
#include <signal.h>
#include <sys/time.h>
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

supervisor::timeout_settings settings_in_force() {
  return supervisor::timeout_settings{timeout_interval, timeout_state, query_timeout};
}

}  // namespace

void timeout_alarm_handler(int signo) {
  if (signo != SIGALRM) return;
  // A supervised run's line comes from its supervisor, ahead of all the run
  // has written.
  if (!supervisor::alarm_fired(timeout_state)) {
    const char* word = state_text(timeout_state);
    write_whole(STDOUT_FILENO, word, strlen(word));
    static constexpr char tail[] = " - Plugin timed out\n";
    write_whole(STDOUT_FILENO, tail, sizeof tail - 1);
  }
  // The normal exit path, so that output the run still buffers follows the
  // line.
  exit(timeout_state);
}

void arm_timeout() {
  if (signal(SIGALRM, timeout_alarm_handler) == SIG_ERR)
    die(STATE_UNKNOWN, "%s", _("Cannot catch SIGALRM"));
  // The interval counts from the start of the run: a run that has spent a
  // second or more before arming (a probe that waited on another run) is
  // not given that time again.
  const std::int64_t spent = supervisor::run_elapsed_ns();
  if (spent < 1'000'000'000) {
    alarm(static_cast<unsigned>(timeout_interval));
    supervisor::arm(settings_in_force());
    return;
  }
  const std::int64_t left =
      std::max<std::int64_t>(std::int64_t{timeout_interval} * 1'000'000'000 - spent, 1'000'000);
  struct itimerval timer {};
  timer.it_value.tv_sec = static_cast<time_t>(left / 1'000'000'000);
  timer.it_value.tv_usec = static_cast<suseconds_t>(left % 1'000'000'000 / 1000);
  setitimer(ITIMER_REAL, &timer, nullptr);
  supervisor::arm(settings_in_force(), true);
}

void start_supervised_run() { supervisor::start(settings_in_force()); }

void note_timeout_settings() { supervisor::change_settings(settings_in_force()); }

void note_timeout_settings(const timeout_values& values) {
  supervisor::change_settings(
      supervisor::timeout_settings{values.interval, values.state, values.query_timeout});
}

}  // namespace volprobe
