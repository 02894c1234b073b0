// SPDX-License-Identifier: GPL-3.0-or-later
// The run's own alarm: the SIGALRM handler and the one place that arms it.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "runtime/i18n.h"
#include "runtime/runtime.h"
#include "runtime/supervisor.h"
#include "runtime/timeout.h"

namespace volprobe {

void timeout_alarm_handler(int signo) {
  if (signo != SIGALRM) return;
  const char* word = state_text(timeout_state);
  supervisor::write_whole(STDOUT_FILENO, word, strlen(word));
  static constexpr char tail[] = " - Plugin timed out\n";
  supervisor::write_whole(STDOUT_FILENO, tail, sizeof tail - 1);
  supervisor::send_message(supervisor::alarm_fired);
  // The normal exit path, so that output the run still buffers follows the
  // line.
  exit(timeout_state);
}

void arm_timeout() {
  if (signal(SIGALRM, timeout_alarm_handler) == SIG_ERR)
    die(STATE_UNKNOWN, "%s", _("Cannot catch SIGALRM"));
  alarm(static_cast<unsigned>(timeout_interval));
  supervisor::send_message(supervisor::timeout_armed);
}

}  // namespace volprobe
