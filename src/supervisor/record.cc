// SPDX-License-Identifier: GPL-3.0-or-later
// The record directory, its file and the locks of its places.
#include "supervisor/record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace volprobe::supervisor {

namespace {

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

bool set_lock(int fd, short type, off_t start, off_t length) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

off_t run_byte(int place) { return off_t{place} * 2; }
off_t supervisor_byte(int place) { return off_t{place} * 2 + 1; }

// How many places a run looks beyond those the file holds before it gives
// up (others starting at the same moment take the first of them).
constexpr int new_places = 64;

// Takes the first place of the record open as `fd` that belongs to no run,
// or a new one after them, locked for the supervisor; -1 when none can be
// had.
int take_place(int fd, off_t size) {
  const int places = static_cast<int>(
      std::min<off_t>((size + page_stride - 1) / page_stride, max_places));
  for (int k = 0; k < places + new_places && k < max_places; ++k)
    if (set_lock(fd, F_WRLCK, run_byte(k), 2)) return k;  // neither a run nor a supervisor
  return -1;
}

// Makes the file long enough to hold `place`; false when it cannot (errno
// says why: a full filesystem, the caller's file size limit, whose signal
// start() ignores). The file only grows (space allocated for the place, or
// its last byte written), so that the places of other runs stay where they
// are; nothing else of the place is written here (claim_place,
// record_map.h, readies it).
bool hold_place(int fd, off_t size, int place) {
  const off_t end = off_t{place + 1} * page_stride;
  if (size >= end) return true;
  if (fallocate(fd, 0, end - page_stride, page_stride) == 0) return true;
  if (errno != EOPNOTSUPP) return false;
  const char zero = 0;
  return pwrite(fd, &zero, 1, end - 1) == 1;
}

// Opens the record file in `dir_fd`, never through a symbolic link. Root's
// is readable by every account (record_dir.h), any other account's by no
// one else.
int open_record_file(int dir_fd, int flags) {
  return openat(dir_fd, record_file_name, flags | O_RDWR | O_NOFOLLOW | O_CLOEXEC,
                geteuid() == 0 ? 0644 : 0600);
}

}  // namespace

bool mount_namespace(namespace_id& ns) {
  struct stat st;
  if (stat("/proc/self/ns/mnt", &st) != 0) return false;
  ns.dev = st.st_dev;
  ns.ino = st.st_ino;
  return true;
}

void open_record(int dir_fd, record_file& file) {
  int fd = open_record_file(dir_fd, O_CREAT | O_NONBLOCK);
  struct stat st;
  if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid()) {
    if (st.st_uid == 0 && (st.st_mode & 0644) != 0644) fchmod(fd, 0644);
    // Without a place of its own the run still reads the others.
    file.run_fd = open_record_file(dir_fd, 0);
    const int place = file.run_fd >= 0 ? take_place(fd, st.st_size) : -1;
    // Looked at again with the place locked, unless the file already held
    // it (it never shrinks): no run has had a place that lies beyond the end
    // of the file.
    const off_t place_end = off_t{place + 1} * page_stride;
    if (place >= 0 && st.st_size < place_end && fstat(fd, &st) == 0)
      file.fresh = st.st_size <= off_t{place} * page_stride;
    // The run takes its byte on its own open of the file.
    if (place >= 0 && hold_place(fd, st.st_size, place) &&
        set_lock(fd, F_UNLCK, run_byte(place), 1)) {
      file.place = place;
      file.supervisor_fd = fd;
      fd = -1;
    }
  }
  if (fd >= 0) close(fd);  // also lets a place taken but not held go
  close(dir_fd);
}

bool lock_for_run(const record_file& file) {
  return set_lock(file.run_fd, F_WRLCK, run_byte(file.place), 1);
}

place_state state_of(int fd, int place) {
  // The run's byte first: a place no run holds costs one look, and one that
  // a new run takes meanwhile is not taken for a stuck one.
  if (!byte_locked(fd, run_byte(place))) return place_state::free;
  return byte_locked(fd, supervisor_byte(place)) ? place_state::live : place_state::stuck;
}

}  // namespace volprobe::supervisor
