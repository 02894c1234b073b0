// SPDX-License-Identifier: GPL-3.0-or-later
// Opening the other records a run reads.
#include "supervisor/other_records.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime/standard_fds.h"
#include "supervisor/record.h"
#include "supervisor/record_dir.h"

namespace volprobe::supervisor {

namespace {

// The record file in the directory `dir`, open for reading above the
// standard descriptors (one the caller closed stays closed), when it is a
// regular file of the directory's owner that no one else may write; -1
// otherwise.
int open_for_reading(int dir) {
  struct stat dir_st, st;
  if (fstat(dir, &dir_st) != 0) return -1;
  int fd = openat(dir, record_file_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 || !raise_above_standard_fds(fd)) return -1;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != dir_st.st_uid ||
      (st.st_mode & 022) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

void open_other_records(uid_t euid, const std::string& own_path, other_records& records) {
  for (int dir : open_other_record_dirs(euid, own_path, max_read_only_windows)) {
    const int fd = open_for_reading(dir);
    close(dir);
    if (fd < 0) continue;
    const place_page* window = map_record_read_only(fd, records.count);
    if (window == nullptr) {
      close(fd);
      continue;
    }
    records.each[records.count++] = {window, fd};
  }
}

}  // namespace volprobe::supervisor
