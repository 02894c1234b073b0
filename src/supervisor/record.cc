// SPDX-License-Identifier: GPL-3.0-or-later
// The record directory, its file and the locks of its places.
#include "supervisor/record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace volprobe::supervisor {

namespace {

constexpr const char* record_file_name = "record";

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

// Adds the queries in progress of the page of `place` to `blocked` when it
// is a page of namespace `ns`.
void add_queries(int fd, int place, const namespace_id& ns, std::vector<query_seen>& blocked) {
  auto page = std::make_unique<run_page>();
  const off_t at = off_t{place} * page_stride;
  if (pread(fd, page.get(), record_size, at) != static_cast<ssize_t>(record_size)) return;
  const page_header& h = page->header;
  if (h.magic != page_magic || h.ns_dev != ns.dev || h.ns_ino != ns.ino) return;
  for (const query_slot& slot : page->slots)
    if (std::optional<query_seen> seen = read_query(slot)) blocked.push_back(std::move(*seen));
}

// How many places a run looks beyond those the file holds before it gives
// up (others starting at the same moment take the first of them), and how
// many it looks at in all, whatever the file's size says.
constexpr int new_places = 64;
constexpr off_t max_places = 4096;

// Takes the first place of the record open as `fd` that belongs to no run,
// or a new one after them, locked for the supervisor (`place` stays -1 when
// none can be had); returns the queries of the stuck runs' places.
std::vector<query_seen> take_place(int fd, off_t size, const namespace_id& ns, int& place) {
  std::vector<query_seen> blocked;
  const int places = static_cast<int>(
      std::min<off_t>((size + page_stride - 1) / page_stride, max_places));
  for (int k = 0; k < places; ++k) {
    if (place < 0 && set_lock(fd, F_WRLCK, run_byte(k), 2)) {
      place = k;  // neither a run nor a supervisor holds it
    } else if (byte_locked(fd, run_byte(k)) && !byte_locked(fd, supervisor_byte(k))) {
      // The run outlived its supervisor: stuck. The run's byte is looked at
      // first: a place no run holds costs one look, and one that a new run
      // takes meanwhile is not taken for a stuck one.
      add_queries(fd, k, ns, blocked);
    }
  }
  for (int k = places; place < 0 && k < places + new_places; ++k)
    if (set_lock(fd, F_WRLCK, run_byte(k), 2)) place = k;
  return blocked;
}

// Clears the page of the place taken (its header, for namespace `ns`, and
// its slots), making the file long enough to map it; false when it cannot.
// The file is only ever written, never truncated, so that the pages of other
// runs stay where they are.
bool clear_page(int fd, off_t size, const namespace_id& ns, off_t at) {
  const off_t end = at + static_cast<off_t>(sizeof(run_page));
  if (size < end && pwrite(fd, "", 1, end - 1) != 1) return false;
  page_header header{};
  header.magic = page_magic;
  header.ns_dev = ns.dev;
  header.ns_ino = ns.ino;
  query_slot idle{};  // written to every slot
  iovec parts[1 + slot_count];
  parts[0] = {&header, sizeof header};
  for (std::size_t i = 1; i <= slot_count; ++i) parts[i] = {&idle, sizeof idle};
  static_assert(sizeof(page_header) + slot_count * sizeof(query_slot) == record_size);
  return pwritev(fd, parts, 1 + slot_count, at) == static_cast<ssize_t>(record_size);
}

// Opens the record file in `dir_fd`, never through a symbolic link.
int open_record_file(int dir_fd, int flags) {
  return openat(dir_fd, record_file_name, flags | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
}

}  // namespace

bool mount_namespace(namespace_id& ns) {
  struct stat st;
  if (stat("/proc/self/ns/mnt", &st) != 0) return false;
  ns.dev = st.st_dev;
  ns.ino = st.st_ino;
  return true;
}

std::vector<query_seen> open_record(int dir_fd, const namespace_id& ns, record_file& file) {
  std::vector<query_seen> blocked;
  int fd = open_record_file(dir_fd, O_CREAT | O_NONBLOCK);
  struct stat st;
  if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid()) {
    int place = -1;
    blocked = take_place(fd, st.st_size, ns, place);
    file.place = place;
    file.supervisor_fd = fd;
    if (place >= 0 && clear_page(fd, st.st_size, ns, file.page_offset()))
      file.run_fd = open_record_file(dir_fd, 0);
    // The run takes its byte on its own open of the file.
    if (file.run_fd < 0 || !set_lock(fd, F_UNLCK, run_byte(place), 1)) {
      if (file.run_fd >= 0) close(file.run_fd);
      close(fd);
      file = record_file{};
      blocked.clear();
    }
  } else if (fd >= 0) {
    close(fd);
  }
  close(dir_fd);
  return blocked;
}

bool lock_for_run(const record_file& file) {
  return set_lock(file.run_fd, F_WRLCK, run_byte(file.place), 1);
}

}  // namespace volprobe::supervisor
