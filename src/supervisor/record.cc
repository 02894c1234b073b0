// SPDX-License-Identifier: GPL-3.0-or-later
// The record directory, its files and their locks.
#include "supervisor/record.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace volprobe::supervisor {

namespace {

constexpr const char* record_dir_name = "volprobe";
constexpr std::string_view file_prefix = "run-";

// Opens `name` in `dir` as a directory, never through a symbolic link.
int open_dir_at(int dir, const char* name, int flags = O_PATH) {
  return openat(dir, name, flags | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Whether the directory open as `fd` is owned by `euid` and writable by no
// one else (`closed`: not open to anyone else at all).
bool owned_by(int fd, uid_t euid, bool closed) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != euid) return false;
  return (st.st_mode & (closed ? 077 : 022)) == 0;
}

// The per-user runtime directory: /run for root, /run/user/UID for others.
int open_per_user_dir(uid_t euid) {
  int fd = open_dir_at(AT_FDCWD, "/run");
  if (fd < 0 || euid == 0) return fd;
  const std::string uid = std::to_string(euid);
  for (const char* name : {"user", uid.c_str()}) {
    int next = open_dir_at(fd, name);
    close(fd);
    if (next < 0) return -1;
    fd = next;
  }
  return fd;
}

// Whether the lock on `byte` of the file is held through another open.
bool byte_locked(int fd, off_t byte) {
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = byte;
  probe.l_len = 1;
  if (fcntl(fd, F_OFD_GETLK, &probe) != 0) return true;  // unknown: leave it be
  return probe.l_type != F_UNLCK;
}

bool lock_bytes(int fd, off_t start, off_t length) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// Adds the queries in progress of the record open as `fd` to `blocked` when
// it is a record of namespace `ns`.
void add_queries(int fd, const namespace_id& ns, std::vector<query_seen>& blocked) {
  auto page = std::make_unique<run_page>();
  if (pread(fd, page.get(), record_size, 0) != static_cast<ssize_t>(record_size)) return;
  const page_header& h = page->header;
  if (h.magic != page_magic || h.ns_dev != ns.dev || h.ns_ino != ns.ino) return;
  for (const query_slot& slot : page->slots)
    if (std::optional<query_seen> seen = read_query(slot)) blocked.push_back(std::move(*seen));
}

// Looks at one file of the directory: removes it when its run has ended,
// takes its queries when its run is stuck.
void look_at(int dir_fd, const char* name, const namespace_id& ns,
             std::vector<query_seen>& blocked) {
  int fd = openat(dir_fd, name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid()) {
    if (lock_bytes(fd, 0, 2))
      unlinkat(dir_fd, name, 0);  // neither the run nor its supervisor is there
    else if (!byte_locked(fd, 1))
      add_queries(fd, ns, blocked);  // the run outlived its supervisor: stuck
  }
  close(fd);
}

}  // namespace

bool mount_namespace(namespace_id& ns) {
  struct stat st;
  if (stat("/proc/self/ns/mnt", &st) != 0) return false;
  ns.dev = st.st_dev;
  ns.ino = st.st_ino;
  return true;
}

int open_record_dir(uid_t euid) {
  int parent = open_per_user_dir(euid);
  if (parent < 0) return -1;
  int fd = -1;
  if (owned_by(parent, euid, false)) {
    fd = open_dir_at(parent, record_dir_name, O_RDONLY);
    if (fd < 0 && errno == ENOENT && mkdirat(parent, record_dir_name, 0700) == 0)
      fd = open_dir_at(parent, record_dir_name, O_RDONLY);
  }
  close(parent);
  if (fd >= 0 && !owned_by(fd, euid, true)) {
    close(fd);
    fd = -1;
  }
  return fd;
}

std::vector<query_seen> read_blocked(int dir_fd, const namespace_id& ns) {
  std::vector<query_seen> blocked;
  int scan = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = scan >= 0 ? fdopendir(scan) : nullptr;
  if (dir == nullptr) {
    if (scan >= 0) close(scan);
    return blocked;
  }
  while (const dirent* e = readdir(dir))
    if (std::string_view(e->d_name).starts_with(file_prefix))
      look_at(dir_fd, e->d_name, ns, blocked);
  closedir(dir);
  return blocked;
}

bool create_record_file(int dir_fd, record_file& file) {
  const std::string stem = std::string(file_prefix) + std::to_string(getpid()) + "-";
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string name = stem + std::to_string(attempt);
    int fd = openat(dir_fd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return false;
    // Locked before anyone may take it for the file of an ended run; one
    // that was removed in between is left to go.
    struct stat st;
    if (!lock_bytes(fd, 1, 1) || fstat(fd, &st) != 0 || st.st_nlink == 0) {
      close(fd);
      continue;
    }
    int run_fd = -1;
    if (ftruncate(fd, sizeof(run_page)) == 0)
      run_fd = openat(dir_fd, name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (run_fd < 0) {
      unlinkat(dir_fd, name.c_str(), 0);
      close(fd);
      return false;
    }
    file = record_file{dir_fd, std::move(name), fd, run_fd};
    return true;
  }
  return false;
}

bool lock_for_run(int run_fd) { return lock_bytes(run_fd, 0, 1); }

void remove_record_file(const record_file& file) {
  if (file.dir_fd >= 0 && !file.name.empty()) unlinkat(file.dir_fd, file.name.c_str(), 0);
}

}  // namespace volprobe::supervisor
