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

namespace {

// Writes the whole text to `fd`, retrying after interruptions and short
// writes; gives up silently when the descriptor refuses it.
void write_all(int fd, const char* text, size_t length) {
  while (length > 0) {
    ssize_t n = write(fd, text, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    length -= static_cast<size_t>(n);
  }
}

}  // namespace

void timeout_alarm_handler(int signo) {
  if (signo != SIGALRM) return;
  const char* word = supervisor::timeout_state_word(timeout_state);
  write_all(STDOUT_FILENO, word, strlen(word));
  static constexpr char tail[] = " - Plugin timed out\n";
  write_all(STDOUT_FILENO, tail, sizeof tail - 1);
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
