#include "support/run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace volprobe::test {
namespace {

// Milliseconds of a monotonic clock.
long long now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// The inherited environment with the "NAME=VALUE" texts of `extra` set.
std::vector<std::string> build_env(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  for (const std::string& add : extra) {
    std::string key = add.substr(0, add.find('=') + 1);
    std::erase_if(env, [&](const std::string& v) { return v.starts_with(key); });
    env.push_back(add);
  }
  return env;
}

std::vector<char*> c_vector(std::vector<std::string>& texts) {
  std::vector<char*> v;
  for (std::string& t : texts) v.push_back(t.data());
  v.push_back(nullptr);
  return v;
}

// In the child: wires the descriptors, then executes the program.
[[noreturn]] void exec_child(int in_fd, int out_fd, int err_fd, const std::string& cwd, char** argv,
                             char** envp) {
  dup2(in_fd, 0);
  dup2(out_fd, 1);
  dup2(err_fd, 2);
  for (int fd = 3; fd < 1024; ++fd) close(fd);
  signal(SIGPIPE, SIG_DFL);
  signal(SIGALRM, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
  execve(argv[0], argv, envp);
  _exit(127);
}

}  // namespace

run_result run_program(const std::string& program, const std::vector<std::string>& args,
                       const run_options& options) {
  run_result r;
  std::vector<std::string> argv_texts{program};
  argv_texts.insert(argv_texts.end(), args.begin(), args.end());
  std::vector<std::string> env_texts = build_env(options.env);
  std::vector<char*> argv = c_vector(argv_texts);
  std::vector<char*> envp = c_vector(env_texts);

  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 ||
      pipe2(err_pipe, O_CLOEXEC) != 0) {
    r.failure = std::string("pipe: ") + std::strerror(errno);
    return r;
  }
  pid_t pid = fork();
  if (pid < 0) {
    r.failure = std::string("fork: ") + std::strerror(errno);
    return r;
  }
  if (pid == 0)
    exec_child(in_pipe[0], out_pipe[1], err_pipe[1], options.cwd, argv.data(), envp.data());
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (options.input) {
    // Small inputs only: the pipe buffer holds them without blocking.
    const std::string& in = *options.input;
    size_t done = 0;
    while (done < in.size()) {
      ssize_t n = write(in_pipe[1], in.data() + done, in.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
  }
  close(in_pipe[1]);

  long long deadline = now_ms() + options.kill_after_seconds * 1000LL;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int open_fds = 2;
  while (open_fds > 0) {
    long long left = deadline - now_ms();
    if (left <= 0) {
      kill(pid, SIGKILL);
      r.timed_out = true;
      break;
    }
    int n = poll(fds, 2, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      ssize_t got = read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  for (pollfd& p : fds)
    if (p.fd >= 0) close(p.fd);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) r.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  return r;
}

run_result run_volprobe_at(const std::string& binary, const std::vector<std::string>& args,
                           run_options options) {
  options.env.insert(options.env.begin(), "LC_ALL=C");
  return run_program(binary, args, options);
}

std::ostream& operator<<(std::ostream& os, const run_result& r) {
  os << "exit status " << r.exit_status;
  if (r.signal != 0) os << ", signal " << r.signal;
  if (r.timed_out) os << ", killed after its time limit";
  if (!r.failure.empty()) os << ", not started: " << r.failure;
  return os << "\n--- stdout ---\n" << r.out << "\n--- stderr ---\n" << r.err;
}

}  // namespace volprobe::test
