// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/counting_mount.h"

#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#ifndef COUNTING_FS
#error "COUNTING_FS must name the counting filesystem's daemon (empty without FUSE)"
#endif

namespace volprobe::test {

namespace {

// The log of the filesystem on `dir`: beside the mount point, not in it.
std::string log_of(const std::string& dir) { return dir + ".queries"; }

}  // namespace

counting_mounts::~counting_mounts() {
  for (const mounted& m : mounts_) {
    umount2(m.dir.c_str(), MNT_DETACH);
    kill(m.daemon, SIGKILL);
    waitpid(m.daemon, nullptr, 0);
  }
}

std::string counting_mounts::failed(const std::string& what) {
  if (error_.empty()) error_ = what;
  return "";
}

std::string counting_mounts::skip(const std::string& why) {
  if (skip_reason_.empty()) skip_reason_ = why;
  return "";
}

std::string counting_mounts::mount(const std::string& dir, const counting_fs_setup& setup) {
  if (std::strlen(COUNTING_FS) == 0)
    return skip("the counting filesystem needs libfuse3, which the build lacks");
  if (access("/dev/fuse", R_OK | W_OK) != 0)
    return skip(std::string("/dev/fuse is not usable: ") + std::strerror(errno));
  int ready[2];
  if (pipe(ready) != 0) return failed("pipe failed");
  std::string statfs_errno = std::to_string(setup.statfs_errno);
  std::string blocks = std::to_string(setup.blocks);
  std::string delay = std::to_string(setup.statfs_delay_ms);
  std::string log = log_of(dir);
  pid_t daemon = fork();
  if (daemon < 0) return failed("fork failed");
  if (daemon == 0) {
    dup2(ready[1], STDOUT_FILENO);
    close(ready[0]);
    close(ready[1]);
    execl(COUNTING_FS, COUNTING_FS, dir.c_str(), log.c_str(), setup.device.c_str(),
          setup.subtype.c_str(), statfs_errno.c_str(), blocks.c_str(), delay.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(ready[1]);
  char buf[6] = {};
  ssize_t n = read(ready[0], buf, sizeof buf);
  close(ready[0]);
  if (n != 6 || std::memcmp(buf, "ready\n", 6) != 0) {
    kill(daemon, SIGKILL);
    waitpid(daemon, nullptr, 0);
    return skip("the counting filesystem did not mount (FUSE refused)");
  }
  mounts_.push_back({dir, daemon});
  return dir;
}

int counting_mounts::count(const std::string& dir, const std::string& line) const {
  std::ifstream in(log_of(dir));
  int n = 0;
  for (std::string got; std::getline(in, got);) n += got == line;
  return n;
}

int counting_mounts::usage_queries(const std::string& dir) const { return count(dir, "statfs"); }

int counting_mounts::attribute_queries(const std::string& dir) const {
  return count(dir, "getattr");
}

}  // namespace volprobe::test
