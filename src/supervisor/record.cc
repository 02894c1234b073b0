// SPDX-License-Identifier: GPL-3.0-or-later
// The record directory, its files and their locks.
#include "supervisor/record.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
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

// Files that belong to no run kept beyond the one a run takes: enough for a
// few runs at once, not every run a burst ever had.
constexpr int spare_files = 4;

// Reads the directory's files: takes the queries of stuck runs, takes the
// first file that belongs to no run for `file` (locked) and removes free
// files beyond the spares.
class directory_scan {
 public:
  directory_scan(int dir_fd, const namespace_id& ns, record_file& file)
      : dir_fd_(dir_fd), ns_(ns), file_(file) {}

  // Looks at the file `name`, of type `type` as the directory entry gives it
  // (DT_UNKNOWN when the filesystem does not say).
  void look_at(const char* name, unsigned char type) {
    if (type != DT_REG && type != DT_UNKNOWN) return;
    int fd = openat(dir_fd_, name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    // The directory is the user's and closed to others: only the user and
    // root can put files in it, so root's own files need no second look.
    struct stat st;
    bool ours = (type == DT_REG && euid_ == 0) ||
                (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == euid_);
    if (ours && lock_bytes(fd, 0, 2)) {  // neither a run nor a supervisor holds it
      if (file_.supervisor_fd < 0) {
        file_.name = name;
        file_.supervisor_fd = fd;
        return;
      }
      if (++spares_ > spare_files) unlinkat(dir_fd_, name, 0);
    } else if (ours && !byte_locked(fd, 1)) {
      add_queries(fd, ns_, blocked);  // the run outlived its supervisor: stuck
    }
    close(fd);
  }

  std::vector<query_seen> blocked;

 private:
  int dir_fd_;
  uid_t euid_ = geteuid();
  const namespace_id& ns_;
  record_file& file_;
  int spares_ = 0;
};

// A new file for this run, locked for its supervisor; false when none can
// be made.
bool create_file(int dir_fd, record_file& file) {
  const std::string stem = std::string(file_prefix) + std::to_string(getpid()) + "-";
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string name = stem + std::to_string(attempt);
    int fd = openat(dir_fd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return false;
    // Another run may take a new file before it is locked; it is then left
    // to that run.
    if (!lock_bytes(fd, 0, 2)) {
      close(fd);
      continue;
    }
    file.name = std::move(name);
    file.supervisor_fd = fd;
    return true;
  }
  return false;
}

// Clears the record part of the file taken (its header and slots, the
// namespace `ns` in the header), opens it a second time for the run and
// leaves the supervisor byte 1 alone; false when it cannot. A file taken
// over already has its size: it is overwritten in place, never truncated,
// as freeing and reallocating its blocks costs more than the rest of a run.
bool prepare_file(int dir_fd, const namespace_id& ns, record_file& file) {
  int fd = file.supervisor_fd;
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  if (st.st_size != static_cast<off_t>(sizeof(run_page)) && ftruncate(fd, sizeof(run_page)) != 0)
    return false;
  page_header header{};
  header.magic = page_magic;
  header.ns_dev = ns.dev;
  header.ns_ino = ns.ino;
  query_slot idle{};  // written to every slot
  iovec parts[1 + slot_count];
  parts[0] = {&header, sizeof header};
  for (std::size_t i = 1; i <= slot_count; ++i) parts[i] = {&idle, sizeof idle};
  static_assert(sizeof(page_header) + slot_count * sizeof(query_slot) == record_size);
  if (pwritev(fd, parts, 1 + slot_count, 0) != static_cast<ssize_t>(record_size)) return false;
  struct flock run_byte {};
  run_byte.l_type = F_UNLCK;
  run_byte.l_whence = SEEK_SET;
  run_byte.l_start = 0;
  run_byte.l_len = 1;
  file.run_fd = openat(dir_fd, file.name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  return file.run_fd >= 0 && fcntl(fd, F_OFD_SETLK, &run_byte) == 0;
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

std::vector<query_seen> open_record(int dir_fd, const namespace_id& ns, record_file& file) {
  DIR* dir = fdopendir(dir_fd);
  if (dir == nullptr) {
    close(dir_fd);
    return {};
  }
  directory_scan scan(dir_fd, ns, file);
  while (const dirent* e = readdir(dir))
    if (std::string_view(e->d_name).starts_with(file_prefix)) scan.look_at(e->d_name, e->d_type);
  if (file.supervisor_fd >= 0 || create_file(dir_fd, file)) {
    if (!prepare_file(dir_fd, ns, file)) {
      for (int* fd : {&file.supervisor_fd, &file.run_fd})
        if (*fd >= 0) close(*fd);
      file = record_file{};
    }
  }
  closedir(dir);
  return std::move(scan.blocked);
}

bool lock_for_run(int run_fd) { return lock_bytes(run_fd, 0, 1); }

}  // namespace volprobe::supervisor
