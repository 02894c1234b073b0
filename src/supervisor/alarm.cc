// SPDX-License-Identifier: GPL-3.0-or-later
// The run's own alarm: the SIGALRM handler and the one place that arms it.
#include "supervisor/alarm.h"

#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "runtime/i18n.h"
#include "runtime/runtime.h"
#include "runtime/status_messages.h"
#include "supervisor/supervisor.h"

namespace volprobe::supervisor {

namespace {

// Prints "<STATE> - Plugin timed out\n" with write(), unless the supervisor
// writes it, and exits with the timeout state; ignores other signals.
void timeout_alarm_handler(int signo) {
  if (signo != SIGALRM) return;
  const int state = settings_in_force().state;
  // A supervised run's line comes from its supervisor, ahead of all the run
  // has written.
  if (!alarm_fired(state)) {
    const char* word = state_text(state);
    write_whole(STDOUT_FILENO, word, strlen(word));
    write_whole(STDOUT_FILENO, timed_out_tail.data(), timed_out_tail.size());
  }
  // The normal exit path, so that output the run still buffers follows the
  // line.
  exit(state);
}

}  // namespace

void arm_timeout() {
  if (signal(SIGALRM, timeout_alarm_handler) == SIG_ERR)
    die(STATE_UNKNOWN, "%s", _("Cannot catch SIGALRM"));
  const int interval = settings_in_force().interval;
  // The interval counts from the start of the run: a run that has spent a
  // second or more before arming (a probe that waited on another run) is
  // not given that time again.
  const std::int64_t spent = run_elapsed_ns();
  if (spent < 1'000'000'000) {
    alarm(static_cast<unsigned>(interval));
    arm();
    return;
  }
  const std::int64_t left =
      std::max<std::int64_t>(std::int64_t{interval} * 1'000'000'000 - spent, 1'000'000);
  struct itimerval timer {};
  timer.it_value.tv_sec = static_cast<time_t>(left / 1'000'000'000);
  timer.it_value.tv_usec = static_cast<suseconds_t>(left % 1'000'000'000 / 1000);
  setitimer(ITIMER_REAL, &timer, nullptr);
  arm(true);
}

}  // namespace volprobe::supervisor
