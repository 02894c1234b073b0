// SPDX-License-Identifier: GPL-3.0-or-later
// A FUSE filesystem whose daemon never answers one kind of request, mounted
// inside the test's own private mount namespace, and torn down so that no
// stuck process outlives the test. The namespace has a /run of its own, so
// that the record of blocked queries starts empty and stays in the test.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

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
  // The processes that runs left behind: this process's children other
  // than the daemon (stuck runs come back to it when their supervisor ends);
  // those that have ended are reaped, those that are ending waited for.
  std::vector<pid_t> left_behind();
  // Waits up to `seconds` for every process left behind to end; false when
  // one is still there.
  bool wait_for_left_behind(double seconds);

 private:
  std::string enter_private_namespace();
  std::string start_daemon(const std::string& mode);
  void tear_down();
  // The children other than the daemon, reaping those that have ended.
  std::vector<pid_t> children();

  std::string skip_reason_;
  std::string dir_;
  std::string connection_;  // the directory under /sys/fs/fuse/connections
  pid_t daemon_ = -1;
};

}  // namespace volprobe::test
