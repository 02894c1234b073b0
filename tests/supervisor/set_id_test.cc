// SPDX-License-Identifier: GPL-3.0-or-later
// A set-user-id copy of the program stays tied to its supervisor: the
// identity changes around --extra-opts clear the parent-death signal, which
// the run sets again, so killing the supervisor while the run waits for its
// configuration ends the run too.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/sandbox.h"

namespace volprobe::test {
namespace {

double now_seconds() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void pause_briefly() {
  struct timespec pause{0, 10'000'000};
  nanosleep(&pause, nullptr);
}

// The first child of `pid`, waiting up to two seconds for it; -1 without.
pid_t child_of(pid_t pid) {
  for (double give_up = now_seconds() + 2; now_seconds() < give_up; pause_briefly()) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                     "/children");
    pid_t child = -1;
    if (in >> child) return child;
  }
  return -1;
}

// Reaps `pid` within `seconds`; its wait status, or -1 while it is still there.
int reap_within(pid_t pid, double seconds) {
  for (double give_up = now_seconds() + seconds;; pause_briefly()) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    if (now_seconds() > give_up) return -1;
  }
}

TEST(SetIdRun, EndsWithItsSupervisorAfterTheIdentityChanges) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to install a set-user-id copy";
  const passwd* owner = getpwnam("daemon");
  if (owner == nullptr) GTEST_SKIP() << "needs the system user daemon";
  if (prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) == 1)
    GTEST_SKIP() << "no_new_privs is set, set-id bits are ignored";
  // The run keeps its record as daemon, in /run or /tmp: both the test's own.
  if (std::string reason = enter_private_mount_namespace(); !reason.empty())
    GTEST_SKIP() << reason;
  ASSERT_EQ(mount("volprobe-set-id", "/run", "tmpfs", 0, "mode=1777,size=4m"), 0)
      << std::strerror(errno);
  ASSERT_EQ(test::mount_private_tmp(VOLPROBE_BINARY), "");
  test::sandbox sb;
  VOLPROBE_REQUIRE_SANDBOX(sb);
  const std::string copy = sb.path("volprobe");
  std::filesystem::copy_file(VOLPROBE_BINARY, copy);
  ASSERT_EQ(chown(copy.c_str(), owner->pw_uid, owner->pw_gid), 0);
  ASSERT_EQ(chmod(copy.c_str(), 04755), 0);
  // The run comes back to this process when its supervisor ends.
  prctl(PR_SET_CHILD_SUBREAPER, 1);

  // Standard input is a pipe held open: the run waits in the configuration
  // read, with its real identity effective.
  int input[2], output[2];
  ASSERT_EQ(pipe(input), 0);
  ASSERT_EQ(pipe(output), 0);
  pid_t supervisor = fork();
  if (supervisor == 0) {
    dup2(input[0], STDIN_FILENO);
    dup2(output[1], STDOUT_FILENO);
    dup2(output[1], STDERR_FILENO);
    for (int fd : {input[0], input[1], output[0], output[1]}) close(fd);
    execl(copy.c_str(), copy.c_str(), "--extra-opts=@-", "-w", "10%", "-p", "/",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(input[0]);
  close(output[1]);
  pid_t run = child_of(supervisor);
  ASSERT_GT(run, 0) << "no run under the supervisor";
  struct timespec settle{0, 300'000'000};  // into the read of its configuration
  nanosleep(&settle, nullptr);

  kill(supervisor, SIGKILL);
  waitpid(supervisor, nullptr, 0);
  int status = reap_within(run, 2);
  EXPECT_NE(status, -1) << "the run outlived its supervisor";
  if (status == -1) {
    kill(run, SIGKILL);
    waitpid(run, nullptr, 0);
  } else {
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  }
  close(input[1]);
  close(output[0]);
}

}  // namespace
}  // namespace volprobe::test
