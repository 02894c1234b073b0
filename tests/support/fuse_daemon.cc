// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/fuse_daemon.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#ifndef TEST_FS
#error "TEST_FS must name the test filesystem's daemon (empty without FUSE)"
#endif

namespace volprobe::test {

// Launches the test filesystem's daemon as a child and tells a working mount from a refused one.
// The daemon's standard output is a pipe on which it writes a line once it is ready, and the
// starter blocks on that line. On success the caller owns the returned pid and has to kill and
// reap it.
const char* test_fs_program() { return TEST_FS; }

std::string test_fs_missing() {
  if (std::strlen(TEST_FS) == 0) return "the test filesystem needs libfuse3, which the build lacks";
  if (access("/dev/fuse", R_OK | W_OK) != 0)
    return std::string("/dev/fuse is not usable: ") + std::strerror(errno);
  return "";
}

started_daemon start_test_fs(const std::vector<std::string>& switches, const std::string& mode,
                             const std::string& dir) {
  std::vector<std::string> args{TEST_FS};
  args.insert(args.end(), switches.begin(), switches.end());
  args.push_back(mode);
  args.push_back(dir);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int ready[2];
  if (pipe(ready) != 0) return {-1, "pipe failed"};
  pid_t pid = fork();
  if (pid < 0) {
    close(ready[0]);
    close(ready[1]);
    return {-1, "fork failed"};
  }
  if (pid == 0) {
    dup2(ready[1], STDOUT_FILENO);
    close(ready[0]);
    close(ready[1]);
    execv(TEST_FS, argv.data());
    _exit(127);
  }
  // The parent drops its write end so that a daemon that exits early, even with 127 from a failed
  // execv, brings end-of-file to the read below instead of leaving it blocked.
  close(ready[1]);
  char buf[6] = {};
  ssize_t n = read(ready[0], buf, sizeof buf);
  close(ready[0]);
  if (n != 6 || std::memcmp(buf, "ready\n", 6) != 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return {-1, "the test filesystem did not mount (FUSE refused)"};
  }
  return {pid, ""};
}

}  // namespace volprobe::test
