// SPDX-License-Identifier: GPL-3.0-or-later
// The file work of the history files and the summary (file_ops.h).
#include "history/file_ops.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "runtime/i18n.h"
#include "supervisor/protocol.h"

namespace volprobe::history {

// Opens, locks, reads and writes plain files through descriptors. open_file hands its caller a
// descriptor to own; the other functions work on it and never close it. read_at and write_at name
// their offset, so they neither use nor move the file position. Opening and writing report a
// translated reason made by failure, while reading and locking answer only true or false.
failed failure(const char* what, int error) {
  return {std::string(_(what)) + ": " + error_text(error)};
}

bool read_at(int fd, void* to, std::size_t size, off_t offset) {
  return pread(fd, to, size, offset) == static_cast<ssize_t>(size);
}

std::optional<failed> write_at(int fd, const void* from, std::size_t size, off_t offset) {
  const ssize_t n = pwrite(fd, from, size, offset);
  // A short write sets no errno, so it is reported as a full disk; the part that fitted stays in
  // the file.
  if (n == static_cast<ssize_t>(size)) return std::nullopt;
  return failure(N_("cannot write the history"), n < 0 ? errno : ENOSPC);
}

bool within_size_limit(std::size_t size) {
  struct rlimit limit;
  // A limit that cannot be read counts as none, and a size equal to the limit still fits.
  return getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
         limit.rlim_cur >= size;
}

std::variant<int, failed> open_file(int dir, const char* name) {
  constexpr int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  // A run that makes the file at the same time wins the second try.
  for (int tries = 0;; ++tries) {
    int fd = openat(dir, name, flags);
    if (fd >= 0) {
      struct stat st;
      if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
          st.st_nlink == 1) {
        // Mode 0644 & 077 leaves 044, so the file is set to 0600 before anyone uses it.
        if ((st.st_mode & 077) != 0 && fchmod(fd, 0600) != 0) {
          const int error = errno;
          close(fd);
          return failure(N_("cannot close the history to others"), error);
        }
        return fd;
      }
      // fd keeps its number after the close; below it only tells that the name is taken by an
      // unfit file, whatever errno holds.
      close(fd);
    }
    // Missing, or not the account's plain file: a new one takes its name.
    if (fd >= 0 || errno != ENOENT)
      if (unlinkat(dir, name, 0) != 0 && errno != ENOENT)
        return failure(N_("cannot replace the history file"), errno);
    // O_EXCL makes the call fail if the name has come back, even as a link; that sends the loop
    // round again, three tries in all.
    fd = openat(dir, name, flags | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) return fd;
    if (errno != EEXIST || tries == 2) return failure(N_("cannot make the history file"), errno);
  }
}

bool lock_until(int fd, std::int64_t deadline_ns) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  for (;;) {
    // The zeroed start and length cover the whole file. The lock belongs to the open file
    // description, so closing another descriptor of the same file does not drop it.
    if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return true;
    if (errno != EAGAIN && errno != EACCES && errno != EINTR) return false;
    // Looked at after the attempt, so even a deadline already past gets one try.
    if (supervisor::monotonic_ns() >= deadline_ns) return false;
    const struct timespec pause = {0, 1'000'000};
    nanosleep(&pause, nullptr);
  }
}

void unlock(int fd) {
  struct flock lock {};
  lock.l_type = F_UNLCK;
  lock.l_whence = SEEK_SET;
  fcntl(fd, F_OFD_SETLK, &lock);
}

}  // namespace volprobe::history
