// SPDX-License-Identifier: GPL-3.0-or-later
#include "supervisor/hung_mount.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <dirent.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "support/sandbox.h"

namespace volprobe::test {

namespace {

constexpr const char* connections_dir = "/sys/fs/fuse/connections";

double now_seconds() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The mountinfo fields of the mount on `dir`: its device's minor number,
// which names its FUSE connection, and its filesystem type; empty when the
// directory is no mount point.
struct mount_fields {
  std::string minor;
  std::string fs_type;
};

mount_fields find_mount(const std::string& dir) {
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  mount_fields found;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, dev, root, point, field;
    fields >> id >> parent >> dev >> root >> point;
    if (point != dir) continue;
    while (fields >> field && field != "-") {
    }
    fields >> found.fs_type;
    found.minor = dev.substr(dev.find(':') + 1);
  }
  return found;
}

bool fusectl_mounted() {
  std::ifstream in("/proc/self/mounts");
  std::string device, point;
  std::string rest;
  while (in >> device >> point && std::getline(in, rest))
    if (point == connections_dir) return true;
  return false;
}

}  // namespace

hung_mount::hung_mount(const std::string& mode) {
  skip_reason_ = enter_private_namespace();
  if (skip_reason_.empty()) skip_reason_ = start_daemon(mode);
}

hung_mount::~hung_mount() {
  if (daemon_ > 0 || !dir_.empty()) tear_down();
}

std::string hung_mount::enter_private_namespace() {
  if (std::strlen(HUNG_FS) == 0) return "the test filesystem needs libfuse3, which the build lacks";
  if (geteuid() != 0) return "mounting a FUSE filesystem needs root";
  if (access("/dev/fuse", R_OK | W_OK) != 0)
    return std::string("/dev/fuse is not usable: ") + std::strerror(errno);
  if (std::string reason = test::enter_private_mount_namespace(); !reason.empty()) return reason;
  // Orphans of the runs (a cut-off run stuck in the kernel) come back to
  // this process, so that teardown can see them end.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  if (!fusectl_mounted()) mount("fusectl", connections_dir, "fusectl", 0, nullptr);
  if (mount("volprobe-run", "/run", "tmpfs", 0, "mode=0755,size=4m") != 0)
    return std::string("cannot mount a private /run: ") + std::strerror(errno);
  return "";
}

void hung_mount::recover() {
  if (daemon_ > 0) kill(daemon_, SIGUSR1);
}

namespace {

// The state letter of process `pid` ("D" for uninterruptible sleep).
char process_state(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  size_t close_paren = line.rfind(')');
  return close_paren == std::string::npos || close_paren + 2 >= line.size()
             ? '?'
             : line[close_paren + 2];
}

}  // namespace

std::vector<pid_t> hung_mount::left_behind() {
  // A run cut off while it could still be killed takes a moment to end.
  for (double give_up = now_seconds() + 1; now_seconds() < give_up;) {
    bool settled = true;
    for (pid_t pid : children()) settled = settled && process_state(pid) == 'D';
    if (settled) break;
    struct timespec pause{0, 5'000'000};
    nanosleep(&pause, nullptr);
  }
  return children();
}

std::vector<pid_t> hung_mount::children() {
  std::vector<pid_t> found;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return found;
  while (const dirent* e = readdir(tasks)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/children");
    for (pid_t pid; in >> pid;)
      if (pid != daemon_ && waitpid(pid, nullptr, WNOHANG) != pid) found.push_back(pid);
  }
  closedir(tasks);
  return found;
}

bool hung_mount::wait_for_left_behind(double seconds) {
  double give_up = now_seconds() + seconds;
  for (;;) {
    if (children().empty()) return true;
    if (now_seconds() > give_up) return false;
    struct timespec pause{0, 5'000'000};
    nanosleep(&pause, nullptr);
  }
}

std::string hung_mount::start_daemon(const std::string& mode) {
  char templ[] = "/tmp/volprobe-hung-XXXXXX";
  if (mkdtemp(templ) == nullptr) return std::string("mkdtemp: ") + std::strerror(errno);
  dir_ = templ;
  int ready[2];
  if (pipe(ready) != 0) return "pipe failed";
  daemon_ = fork();
  if (daemon_ == 0) {
    dup2(ready[1], STDOUT_FILENO);
    close(ready[0]);
    close(ready[1]);
    execl(HUNG_FS, HUNG_FS, mode.c_str(), dir_.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(ready[1]);
  char buf[6] = {};
  ssize_t n = read(ready[0], buf, sizeof buf);
  close(ready[0]);
  if (n != 6 || std::memcmp(buf, "ready\n", 6) != 0)
    return "the test filesystem did not mount (FUSE refused)";
  mount_fields m = find_mount(dir_);
  if (m.fs_type.rfind("fuse", 0) != 0) return "the test filesystem is not in the mount table";
  connection_ = std::string(connections_dir) + "/" + m.minor;
  return "";
}

void hung_mount::tear_down() {
  // Aborting the connection fails every request the daemon holds, so the
  // runs stuck on it can end; then the mount goes without being looked at.
  if (!connection_.empty()) std::ofstream(connection_ + "/abort") << "1";
  if (!dir_.empty()) umount2(dir_.c_str(), MNT_DETACH);
  if (daemon_ > 0) kill(daemon_, SIGKILL);  // closing /dev/fuse aborts as well
  double give_up = now_seconds() + 10;
  for (;;) {
    pid_t got = waitpid(-1, nullptr, WNOHANG);
    if (got < 0 && errno == ECHILD) break;
    if (got == 0 && now_seconds() > give_up) {
      ADD_FAILURE() << "a process of the test is still there after teardown";
      break;
    }
    if (got == 0) {
      struct timespec pause{0, 5'000'000};
      nanosleep(&pause, nullptr);
    }
  }
  daemon_ = -1;
  if (!dir_.empty()) rmdir(dir_.c_str());
  dir_.clear();
}

}  // namespace volprobe::test
