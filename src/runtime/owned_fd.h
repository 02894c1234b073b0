// SPDX-License-Identifier: GPL-3.0-or-later
// A descriptor closed when it goes out of scope, so that every early return
// of a routine that opens one closes it too.
#pragma once

#include <unistd.h>

#include <utility>

namespace volprobe {

class owned_fd {
 public:
  explicit owned_fd(int fd = -1) : fd_(fd) {}
  ~owned_fd() {
    if (fd_ >= 0) close(fd_);
  }
  owned_fd(const owned_fd&) = delete;
  owned_fd& operator=(const owned_fd&) = delete;
  owned_fd(owned_fd&& other) noexcept : fd_(other.release()) {}
  // Takes the other's descriptor; this one's is closed when the other ends.
  owned_fd& operator=(owned_fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }

  int get() const { return fd_; }
  // Hands the descriptor over to the caller, who closes it.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

}  // namespace volprobe
