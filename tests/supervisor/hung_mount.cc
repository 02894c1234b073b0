// SPDX-License-Identifier: GPL-3.0-or-later
#include "supervisor/hung_mount.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <dirent.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "support/fuse_daemon.h"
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
  if (!skip_reason_.empty()) return;
  scratch_ = std::make_unique<temp_dir>("volprobe-hung");
  if (!scratch_->error().empty()) {
    skip_reason_ = scratch_->error();
    return;
  }
  dir_ = scratch_->path();
  skip_reason_ = start_daemon(mode, dir_);
}

hung_mount::~hung_mount() {
  if (!daemons_.empty() || !dir_.empty()) tear_down();
}

std::string hung_mount::enter_private_namespace() {
  if (std::string missing = test_fs_missing(); !missing.empty()) return missing;
  if (geteuid() != 0) return "mounting a FUSE filesystem needs root";
  if (std::string reason = test::enter_private_mount_namespace(); !reason.empty()) return reason;
  // Orphans of the runs (a cut-off run stuck in the kernel) come back to
  // this process, so that teardown can see them end.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  if (!fusectl_mounted()) mount("fusectl", connections_dir, "fusectl", 0, nullptr);
  if (mount("volprobe-run", "/run", "tmpfs", 0, "mode=0755,size=4m") != 0)
    return std::string("cannot mount a private /run: ") + std::strerror(errno);
  // Made before the mount point, which lies in it.
  return test::mount_private_tmp(test_fs_program());
}

void hung_mount::recover() {
  if (!daemons_.empty()) kill(daemons_.front().pid, SIGUSR1);
}

std::string hung_mount::mount_another(const std::string& mode, const std::string& dir,
                                      const std::vector<std::string>& switches) {
  if (daemons_.empty()) return "no test filesystem is mounted";
  return start_daemon(mode, dir, switches);
}

namespace {

// The state letter in a /proc stat file ("D" for uninterruptible sleep).
char state_in(const std::string& stat_file) {
  std::ifstream in(stat_file);
  std::string line;
  std::getline(in, line);
  size_t close_paren = line.rfind(')');
  return close_paren == std::string::npos || close_paren + 2 >= line.size()
             ? '?'
             : line[close_paren + 2];
}

// Whether a thread of process `pid` is in uninterruptible sleep.
bool has_stuck_thread(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = opendir(tasks.c_str());
  if (d == nullptr) return false;
  bool stuck = false;
  while (const dirent* e = readdir(d))
    if (e->d_name[0] != '.' && state_in(tasks + "/" + e->d_name + "/stat") == 'D') stuck = true;
  closedir(d);
  return stuck;
}

}  // namespace

std::vector<pid_t> hung_mount::left_behind() {
  // A run cut off while it could still be killed takes a moment to end.
  for (double give_up = now_seconds() + 1; now_seconds() < give_up;) {
    bool settled = true;
    for (pid_t pid : children()) settled = settled && has_stuck_thread(pid);
    if (settled) break;
    struct timespec pause{0, 5'000'000};
    nanosleep(&pause, nullptr);
  }
  return children();
}

size_t hung_mount::stuck_count() {
  size_t stuck = 0;
  for (pid_t pid : left_behind()) stuck += has_stuck_thread(pid) ? 1 : 0;
  return stuck;
}

std::vector<pid_t> hung_mount::children() {
  std::vector<pid_t> found;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return found;
  while (const dirent* e = readdir(tasks)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/children");
    for (pid_t pid; in >> pid;)
      if (!is_daemon(pid) && waitpid(pid, nullptr, WNOHANG) != pid) found.push_back(pid);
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

bool hung_mount::is_daemon(pid_t pid) const {
  for (const daemon& d : daemons_)
    if (d.pid == pid) return true;
  return false;
}

std::string hung_mount::start_daemon(const std::string& mode, const std::string& dir,
                                     const std::vector<std::string>& switches) {
  started_daemon started = start_test_fs(switches, mode, dir);
  if (started.pid < 0) return started.reason;
  daemons_.push_back({started.pid, dir, ""});
  mount_fields m = find_mount(dir);
  if (m.fs_type.rfind("fuse", 0) != 0) return "the test filesystem is not in the mount table";
  daemons_.back().connection = std::string(connections_dir) + "/" + m.minor;
  return "";
}

void hung_mount::tear_down() {
  // Aborting the connection fails every request the daemon holds, so the
  // runs stuck on it can end; then the mount goes without being looked at.
  // A connection is named by its mount's device number, which is free for
  // another test's mount as soon as that mount is gone (a case that
  // detached the directory holding it): only a connection still mounted
  // where it was is this test's to abort.
  for (const daemon& d : daemons_) {
    const mount_fields now = find_mount(d.dir);
    if (!d.connection.empty() && now.fs_type.rfind("fuse", 0) == 0 &&
        d.connection == std::string(connections_dir) + "/" + now.minor)
      std::ofstream(d.connection + "/abort") << "1";
    umount2(d.dir.c_str(), MNT_DETACH);
    kill(d.pid, SIGKILL);  // closing /dev/fuse aborts as well
  }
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
  daemons_.clear();
  scratch_.reset();  // its mount detached above
  dir_.clear();
}

}  // namespace volprobe::test
