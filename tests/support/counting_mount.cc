// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/counting_mount.h"

#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "support/fuse_daemon.h"

namespace volprobe::test {

namespace {

// The log of the filesystem on `dir`: beside the mount point, not in it.
std::string log_of(const std::string& dir) { return dir + ".queries"; }

}  // namespace

// Each mount is detached before its daemon is killed, and the daemon is then waited for so that it
// does not stay behind as a zombie.
counting_mounts::~counting_mounts() {
  for (const mounted& m : mounts_) {
    // A lazy detach removes the mount from the tree even while it is busy, where a plain unmount
    // would fail with EBUSY.
    umount2(m.dir.c_str(), MNT_DETACH);
    kill(m.daemon, SIGKILL);
    waitpid(m.daemon, nullptr, 0);
  }
}

// Keeps the first reason only; the empty text it returns is what mount() hands on to its caller.
std::string counting_mounts::skip(const std::string& why) {
  if (skip_reason_.empty()) skip_reason_ = why;
  return "";
}

std::string counting_mounts::mount(const std::string& dir, const counting_fs_setup& setup) {
  if (std::string missing = test_fs_missing(); !missing.empty()) return skip(missing);
  started_daemon daemon = start_test_fs(
      {"--log=" + log_of(dir), "--device=" + setup.device, "--subtype=" + setup.subtype,
       "--statfs-errno=" + std::to_string(setup.statfs_errno),
       "--blocks=" + std::to_string(setup.blocks),
       "--statfs-delay-ms=" + std::to_string(setup.statfs_delay_ms)},
      "answer", dir);
  if (daemon.pid < 0) return skip(daemon.reason);
  // Reached only with a valid pid: a recorded -1 would make the destructor's kill() signal every
  // process it may.
  mounts_.push_back({dir, daemon.pid});
  return dir;
}

// Rereads the log on each call and compares whole lines; a log that cannot be opened counts as 0.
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
