// SPDX-License-Identifier: GPL-3.0-or-later
// The test FUSE filesystem (support/fuse_daemon.h) with its daemon never
// answering one kind of request, mounted inside the test's own private mount
// namespace, and torn down so that no stuck process outlives the test. The namespace has a /run and a /tmp of
// its own (small tmpfs mounts), so that the record of blocked queries, in
// whichever of them it lies for the account of the run, starts empty and
// stays in the test. The mount point and the way to it are open to every
// account.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace volprobe::test {

class hung_mount {
 public:
  // Enters a private mount namespace and mounts the test filesystem in
  // `mode` ("statfs", "getattr" or "answer"); on a machine that cannot,
  // skip_reason() says why and nothing is mounted.
  explicit hung_mount(const std::string& mode);
  // Aborts the connection, detaches the mount, ends the daemon and waits
  // for every process the test left behind; a process that stays is a test
  // failure.
  ~hung_mount();
  hung_mount(const hung_mount&) = delete;
  hung_mount& operator=(const hung_mount&) = delete;

  const std::string& skip_reason() const { return skip_reason_; }
  const std::string& path() const { return dir_; }

  // Makes the filesystem answer what it holds and all that follows.
  void recover();
  // Mounts one more test filesystem, in `mode`, on the existing directory
  // `dir`, served by a daemon of its own (torn down with the first); the
  // same source and type as the first, with the daemon's `switches` (see
  // test_fs). Returns why it could not, or "".
  std::string mount_another(const std::string& mode, const std::string& dir,
                            const std::vector<std::string>& switches = {});
  // The processes that runs left behind: this process's children other
  // than the daemons (stuck runs come back to it when their supervisor
  // ends); those that have ended are reaped, those that are ending waited
  // for (up to a second, until each has a thread stuck).
  std::vector<pid_t> left_behind();
  // How many of the processes left behind are stuck: have a thread in
  // uninterruptible sleep, be it the main thread or a worker of a process
  // whose main thread has ended.
  size_t stuck_count();
  // Waits up to `seconds` for every process left behind to end; false when
  // one is still there.
  bool wait_for_left_behind(double seconds);

 private:
  std::string enter_private_namespace();
  std::string start_daemon(const std::string& mode, const std::string& dir,
                           const std::vector<std::string>& switches = {});
  void tear_down();
  // The children other than the daemon, reaping those that have ended.
  std::vector<pid_t> children();
  bool is_daemon(pid_t pid) const;

  std::string skip_reason_;
  std::unique_ptr<temp_dir> scratch_;  // holds the mount point
  std::string dir_;
  // Per daemon: its process, its mount point and the directory of its
  // connection under /sys/fs/fuse/connections.
  struct daemon {
    pid_t pid;
    std::string dir;
    std::string connection;
  };
  std::vector<daemon> daemons_;
};

}  // namespace volprobe::test
