// SPDX-License-Identifier: GPL-3.0-or-later
// The mount table reader.
#include <fcntl.h>
#include <mntent.h>
#include <poll.h>
#include <time.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <span>

#include "fsinfo/fsinfo.h"
#include "fsinfo/mount_lines.h"

#ifndef PROC_SUPER_MAGIC
#define PROC_SUPER_MAGIC 0x9fa0
#endif

namespace volprobe {

namespace {

// The stream buffer: a proc file reports a block size of 1 KiB, and each
// read of it walks the kernel's mount list anew.
constexpr size_t table_buffer_size = 1 << 16;

// A record copied out of one table entry and classified.
void add_entry(mount_entries& list, const mntent& ent) {
  list.add(ent.mnt_fsname, ent.mnt_dir, ent.mnt_type, is_remote_fs(ent.mnt_fsname, ent.mnt_type));
}

// Appends every entry of the open table to `list`, in table order.
void read_entries(FILE* table, mount_entries& list) {
  try {
    while (const mntent* ent = getmntent(table)) add_entry(list, *ent);
  } catch (const std::bad_alloc&) {
    xalloc_die();
  }
}

// Reads the open table (as setmntent opens one) and closes it.
mount_entries read_stream(FILE* table) {
  mount_entries list;
  __fsetlocking(table, FSETLOCKING_BYCALLER);
  // Not cleared: only the pages the table fills are touched.
  auto buffer = std::make_unique_for_overwrite<char[]>(table_buffer_size);
  setvbuf(table, buffer.get(), _IOFBF, table_buffer_size);
  read_entries(table, list);
  if (endmntent(table) == 0) {
    int saved_errno = errno;
    list.clear();
    errno = saved_errno;
    return list;
  }
  errno = 0;
  return list;
}

bool is_proc_file(int fd) {
  struct statfs fs;
  return fstatfs(fd, &fs) == 0 && static_cast<unsigned long>(fs.f_type) == PROC_SUPER_MAGIC;
}

// The state of a table file as fstat or stat gave it.
table_file_state state_of(const struct stat& st) {
  return {true, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
          static_cast<int64_t>(st.st_size), static_cast<int64_t>(st.st_ctim.tv_sec),
          static_cast<int64_t>(st.st_ctim.tv_nsec)};
}

// Whether the change time of `file` lies before the tick of the file clock
// that began at `before`, so that any later change shows.
bool settled(const table_file_state& file, const struct timespec& before) {
  // A change in the same tick of the file clock would leave the change time
  // as it is; a change time of whole seconds may come from a filesystem
  // that keeps nothing finer.
  struct timespec margin = before;
  if (file.ctime_nsec == 0) margin.tv_sec -= 1;
  return file.ctime_sec < margin.tv_sec ||
         (file.ctime_sec == margin.tv_sec && file.ctime_nsec < margin.tv_nsec);
}

// Whether `st` is the process's own proc mounts file, whose text the
// kernel writes.
bool is_own_mounts_file(const struct stat& st) {
  struct stat own;
  return stat("/proc/self/mounts", &own) == 0 && own.st_dev == st.st_dev &&
         own.st_ino == st.st_ino;
}

// Reads the kernel's text on `fd` and closes it, with the outcome
// read_stream gives: a read error ends the table where it stands.
mount_entries read_kernel_table(int fd) {
  mount_entries list;
  try {
    read_mount_lines(fd, list);
  } catch (const std::bad_alloc&) {
    xalloc_die();
  }
  close(fd);
  errno = 0;
  return list;
}

// The kernel's mountinfo table of the namespace, entries with their device
// numbers; nothing when it cannot give the entries of the mounts text.
std::optional<mount_entries> read_kernel_info() {
  const int fd = open(kernel_mount_info_path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<mount_entries> list(std::in_place);
  try {
    if (!read_mountinfo_lines(fd, *list)) list.reset();
  } catch (const std::bad_alloc&) {
    xalloc_die();
  }
  close(fd);
  errno = 0;
  return list;
}

// Network filesystems reached through FUSE: their sources need not name a
// host (an s3fs bucket, a gcsfuse bucket, a ceph-fuse client).
constexpr std::string_view remote_fuse_types[] = {
    "fuse.sshfs",    "fuse.rclone",    "fuse.s3fs",     "fuse.gcsfuse",   "fuse.glusterfs",
    "fuse.ceph",     "fuse.ceph-fuse", "fuse.curlftpfs", "fuse.goofys",   "fuse.juicefs",
    "fuse.blobfuse", "fuse.blobfuse2", "fuse.smbnetfs", "fuse.mfs",       "fuse.httpdirfs",
    "fuse.s3ql",
};

// Shares named by //server/share, remote only for these types.
constexpr std::string_view share_types[] = {"smbfs", "cifs"};

bool one_of(std::span<const std::string_view> types, std::string_view type) {
  return std::find(types.begin(), types.end(), type) != types.end();
}

}  // namespace

bool is_remote_fs(std::string_view device, std::string_view fs_type) {
  if (device.find(':') != std::string_view::npos) return true;
  if (one_of(remote_fuse_types, fs_type)) return true;
  return device.starts_with("//") && one_of(share_types, fs_type);
}

const char* mount_table_file(const char* table_path) {
  if (std::strcmp(table_path, mount_table_path) != 0) return table_path;
  struct stat st;
  if (lstat(table_path, &st) != 0 && (errno == ENOENT || errno == ENOTDIR))
    return kernel_mount_table_path;
  return table_path;
}

mount_entries read_file_system_list_from(const char* table_path) {
  FILE* table = setmntent(table_path, "r");
  if (table == nullptr) return {};
  return read_stream(table);
}

// The device number takes no room of its own in the entries of 10,000 mounts.
static_assert(sizeof(mount_entry) == 3 * sizeof(std::string_view) + 8);

// Texts are kept in blocks of this size (a longer text in a block of its own).
constexpr size_t text_block_size = 1 << 16;

std::string_view mount_entries::keep(std::string_view text) {
  if (text.size() + 1 > block_left_) {
    size_t size = std::max(text_block_size, text.size() + 1);
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));  // touched as filled
    block_end_ = blocks_.back().get();
    block_left_ = size;
  }
  char* copy = block_end_;
  text.copy(copy, text.size());
  copy[text.size()] = '\0';
  block_end_ += text.size() + 1;
  block_left_ -= text.size() + 1;
  return {copy, text.size()};
}

void mount_entries::add(std::string_view device, std::string_view mount_dir,
                        std::string_view fs_type, bool is_remote, uint64_t device_id) {
  mount_entry& e = entries_.emplace_back();
  e.device = keep(device);
  e.mount_dir = keep(mount_dir);
  e.fs_type = keep(fs_type);
  e.is_remote = is_remote;
  const uint64_t major = device_id >> 32, minor = device_id & 0xffffffff;
  if (major < (1u << 12) && minor < (1u << 20))
    e.kernel_device = static_cast<uint32_t>(major << 20 | minor);
}

void mount_entries::clear() {
  entries_.clear();
  blocks_.clear();
  block_left_ = 0;
  block_end_ = nullptr;
}

mount_list mount_store::add(mount_entries entries) {
  mount_list table;
  try {
    const mount_entries& kept = readings_.emplace_back(std::move(entries));
    size_ += kept.size();
    table.reserve(kept.size());
    for (const mount_entry& entry : kept) table.push_back(&entry);
  } catch (const std::bad_alloc&) {
    xalloc_die();
  }
  return table;
}

mount_table_watch::~mount_table_watch() { close_watch(); }

mount_table_watch::mount_table_watch(mount_table_watch&& other) noexcept
    : fd_(other.fd_), last_(other.last_) {
  other.fd_ = -1;
}

mount_table_watch& mount_table_watch::operator=(mount_table_watch&& other) noexcept {
  if (this != &other) {
    close_watch();
    fd_ = other.fd_;
    last_ = other.last_;
    other.fd_ = -1;
  }
  return *this;
}

void mount_table_watch::close_watch() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  last_ = {};
}

mount_entries mount_table_watch::read(const char* table_path) {
  close_watch();
  // The file clock before the table is looked at: a change from then on
  // gets a change time from then on.
  struct timespec before;
  clock_gettime(CLOCK_REALTIME_COARSE, &before);
  int fd = open(table_path, O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    if (fd >= 0) close(fd);
    return read_file_system_list_from(table_path);
  }
  if (!is_proc_file(fd)) {
    // A regular file is read through the descriptor its identity came
    // from; it counts as unchanged later while that identity stays.
    FILE* table = S_ISREG(st.st_mode) ? fdopen(fd, "r") : nullptr;
    if (table == nullptr) {
      close(fd);
      return read_file_system_list_from(table_path);
    }
    table_file_state file = state_of(st);
    if (settled(file, before)) last_ = file;
    return read_stream(table);
  }
  // The table is read through a second descriptor of the same open file, so
  // that what is read is what the kept descriptor watches.
  int read_fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (read_fd >= 0 && is_own_mounts_file(st)) {
    fd_ = fd;
    last_ = state_of(st);
    // Opened after the watch: a change from then on shows.
    if (std::optional<mount_entries> list = read_kernel_info()) {
      close(read_fd);
      return std::move(*list);
    }
    return read_kernel_table(read_fd);
  }
  FILE* table = read_fd >= 0 ? fdopen(read_fd, "r") : nullptr;
  if (table == nullptr && read_fd >= 0) close(read_fd);
  if (table == nullptr) {
    close(fd);
    return read_file_system_list_from(table_path);
  }
  fd_ = fd;
  last_ = state_of(st);
  return read_stream(table);
}

bool mount_table_watch::unchanged(const char* table_path) const {
  if (!last_.known) return false;
  struct stat st;
  if (stat(table_path, &st) != 0) return false;
  table_file_state now = state_of(st);
  if (fd_ < 0) return now == last_;  // a regular file
  if (now.dev != last_.dev || now.ino != last_.ino) return false;
  struct pollfd watch{fd_, POLLPRI, 0};
  // No event: the namespace's mounts are as they were when fd_ was opened.
  return poll(&watch, 1, 0) == 0;
}

}  // namespace volprobe
