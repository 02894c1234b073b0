// The supervisor's side: relaying the run's output, passing on how it ended,
// and ending it at the deadline.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "runtime/runtime.h"
#include "runtime/supervisor.h"

namespace volprobe::supervisor {

namespace {

void on_timer(int) {}

// Makes the interval timer go off at `when_ns`, so that a write the caller
// does not take cannot hold the supervisor past it.
void arm_timer_at(std::int64_t when_ns) {
  std::int64_t left = when_ns - monotonic_ns();
  if (left < 1000) left = 1000;
  struct itimerval timer {};
  timer.it_value.tv_sec = left / 1'000'000'000;
  timer.it_value.tv_usec = (left % 1'000'000'000) / 1000;
  setitimer(ITIMER_REAL, &timer, nullptr);
}

// The supervisor ignores SIGPIPE, lets the timer interrupt its writes and
// leaves standard input to the run.
void prepare_supervisor(const relay_fds& fds, sigset_t& wait_mask) {
  signal(SIGPIPE, SIG_IGN);
  struct sigaction timer_action {};
  timer_action.sa_handler = on_timer;  // no SA_RESTART: writes return EINTR
  sigemptyset(&timer_action.sa_mask);
  sigaction(SIGALRM, &timer_action, nullptr);
  sigset_t timer_only;
  sigemptyset(&timer_only);
  sigaddset(&timer_only, SIGALRM);
  sigprocmask(SIG_UNBLOCK, &timer_only, nullptr);
  sigprocmask(SIG_SETMASK, nullptr, &wait_mask);
  sigdelset(&wait_mask, SIGCHLD);
  close(STDIN_FILENO);
  for (int fd : {fds.out_fd, fds.err_fd, fds.control_fd})
    if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Result of one read from a pipe.
enum class pumped { data, empty, closed };

// One of the run's output streams and where it goes.
struct stream {
  int from = -1;
  int to = -1;
  bool discard = false;  // the destination refused; the run's data goes nowhere
  bool broken = false;   // the destination's reader is gone
};

class relay {
 public:
  relay(pid_t child, const relay_fds& fds, const deadline_state& view)
      : child_(child), control_fd_(fds.control_fd), view_(view) {
    streams_[0] = stream{fds.out_fd, STDOUT_FILENO};
    streams_[1] = stream{fds.err_fd, STDERR_FILENO};
  }

  [[noreturn]] void run();

 private:
  [[noreturn]] void finish(int status);
  [[noreturn]] void time_out();
  void wait_for_input(std::int64_t deadline);
  bool write_out(stream& s, const char* data, size_t length);
  pumped pump(stream& s);
  void read_control();
  void drain(std::int64_t give_up);
  void give_up_at(std::int64_t when);

  pid_t child_;
  int control_fd_;
  deadline_state view_;
  stream streams_[2];
  sigset_t wait_mask_{};
  std::int64_t give_up_ns_ = 0;  // writes are abandoned from here on
  char control_buf_[sizeof(message) * 16] = {};
  size_t control_len_ = 0;
};

void relay::give_up_at(std::int64_t when) {
  if (when == give_up_ns_) return;
  give_up_ns_ = when;
  arm_timer_at(when);
}

// Writes all of the data, retrying after interruptions until the give-up
// time; a reader that is gone makes the stream close so that the run meets
// the broken pipe as it would have met it on the caller's descriptor.
bool relay::write_out(stream& s, const char* data, size_t length) {
  while (length > 0 && !s.discard) {
    ssize_t n = write(s.to, data, length);
    if (n > 0) {
      data += n;
      length -= static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      if (monotonic_ns() >= give_up_ns_) return false;
    } else {
      s.discard = true;
      s.broken = (n < 0 && errno == EPIPE);
    }
  }
  return true;
}

pumped relay::pump(stream& s) {
  static char buffer[65536];
  ssize_t n = read(s.from, buffer, sizeof buffer);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return pumped::empty;
  if (n > 0 && !write_out(s, buffer, static_cast<size_t>(n))) return pumped::empty;
  if (n > 0 && !s.broken) return pumped::data;
  close(s.from);
  s.from = -1;
  return pumped::closed;
}

void relay::read_control() {
  ssize_t n = read(control_fd_, control_buf_ + control_len_,
                   sizeof control_buf_ - control_len_);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n <= 0) {
    close(control_fd_);
    control_fd_ = -1;
    return;
  }
  control_len_ += static_cast<size_t>(n);
  size_t used = 0;
  for (; control_len_ - used >= sizeof(message); used += sizeof(message)) {
    message msg;
    std::memcpy(&msg, control_buf_ + used, sizeof msg);
    apply_message(view_, msg);
  }
  std::memmove(control_buf_, control_buf_ + used, control_len_ - used);
  control_len_ -= used;
}

// Takes what the pipes hold now, without waiting for more.
void relay::drain(std::int64_t give_up) {
  give_up_at(give_up);
  while (control_fd_ >= 0) {
    size_t before = control_len_;
    read_control();
    if (control_fd_ >= 0 && control_len_ == before) break;
  }
  for (stream& s : streams_)
    while (s.from >= 0 && pump(s) == pumped::data && monotonic_ns() < give_up) {
    }
}

void relay::wait_for_input(std::int64_t deadline) {
  struct pollfd fds[3];
  nfds_t count = 0;
  for (int fd : {streams_[0].from, streams_[1].from, control_fd_})
    if (fd >= 0) fds[count++] = pollfd{fd, POLLIN, 0};
  std::int64_t left = deadline - monotonic_ns();
  if (left < 0) left = 0;
  struct timespec timeout {
    static_cast<time_t>(left / 1'000'000'000), static_cast<long>(left % 1'000'000'000)
  };
  if (ppoll(fds, count, &timeout, &wait_mask_) <= 0) return;
  for (nfds_t i = 0; i < count; ++i) {
    if (fds[i].revents == 0) continue;
    if (fds[i].fd == control_fd_) {
      read_control();
      continue;
    }
    for (stream& s : streams_)
      if (s.from == fds[i].fd) pump(s);
  }
}

void relay::run() {
  prepare_supervisor(relay_fds{streams_[0].from, streams_[1].from, control_fd_},
                     wait_mask_);
  for (;;) {
    int status = 0;
    pid_t got = waitpid(child_, &status, WNOHANG);
    if (got == child_) finish(status);
    if (got < 0 && errno == ECHILD) finish(-1);
    std::int64_t deadline = deadline_ns(view_);
    if (monotonic_ns() >= deadline) time_out();
    give_up_at(deadline);
    wait_for_input(deadline);
  }
}

// The run is gone: pass on what it wrote, then how it ended.
void relay::finish(int status) {
  std::int64_t now = monotonic_ns();
  std::int64_t deadline = deadline_ns(view_);
  drain(deadline > now + final_write_ns ? deadline : now + final_write_ns);
  if (status != -1 && WIFEXITED(status)) _exit(WEXITSTATUS(status));
  int signo = status == -1 ? 0 : WTERMSIG(status);
  if (signo == SIGPIPE && (streams_[0].broken || streams_[1].broken)) {
    // The caller stopped reading; end as the run itself would have ended.
    signal(SIGPIPE, SIG_DFL);
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigprocmask(SIG_UNBLOCK, &pipe_only, nullptr);
    raise(SIGPIPE);
  }
  std::string line = signo != 0 ? crash_line(signo)
                                : std::string("UNKNOWN - volprobe ended without an exit status\n");
  stream report{-1, STDOUT_FILENO};
  write_out(report, line.data(), line.size());
  _exit(STATE_UNKNOWN);
}

// The deadline has passed and the run is stuck: cut it off and end with the
// timeout state at once, without waiting for the run to go.
void relay::time_out() {
  kill(child_, SIGKILL);
  drain(monotonic_ns() + final_write_ns);
  if (!view_.fired) {
    std::string line = timeout_line(view_.state);
    stream report{-1, STDOUT_FILENO};
    write_out(report, line.data(), line.size());
  }
  _exit(view_.state);
}

}  // namespace

void supervise(pid_t child, const relay_fds& fds, deadline_state view) {
  relay r(child, fds, view);
  r.run();
}

}  // namespace volprobe::supervisor
