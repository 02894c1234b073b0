// SPDX-License-Identifier: GPL-3.0-or-later
// The filesystem usage query.
#include <string.h>
#include <sys/utsname.h>

#include "fsinfo/fs_usage_detail.h"

namespace volprobe {

namespace {

bool choose_statvfs() {
  struct utsname name;
  if (uname(&name) != 0) return false;
  return kernel_release_uses_statvfs(name.release);
}

// Copies the counts shared by both system records.
template <typename Stat>
fs_usage counts_of(const Stat& st, uint64_t blocksize) {
  fs_usage u;
  u.fsu_blocksize = blocksize;
  u.fsu_blocks = st.f_blocks;
  u.fsu_free_blocks = st.f_bfree;
  u.fsu_avail_blocks = static_cast<uint64_t>(st.f_bavail);
  u.fsu_avail_negative = (u.fsu_avail_blocks >> 63) != 0;
  u.fsu_files = st.f_files;
  u.fsu_free_files = st.f_ffree;
  return u;
}

}  // namespace

bool kernel_release_uses_statvfs(const char* release) {
  return strverscmp(release, "2.6.36") >= 0;
}

fs_usage usage_from_statvfs(const struct statvfs& st) {
  return counts_of(st, st.f_frsize != 0 ? st.f_frsize : st.f_bsize);
}

fs_usage usage_from_statfs(const struct statfs& st) {
  return counts_of(st, st.f_frsize);
}

int get_fs_usage(const char* file, const char* /*disk*/, fs_usage& fsp) {
  // Decided by the first query, once for all threads.
  static const bool use_statvfs = choose_statvfs();
  if (use_statvfs) {
    struct statvfs st;
    if (statvfs(file, &st) != 0) return -1;
    fsp = usage_from_statvfs(st);
  } else {
    struct statfs st;
    if (statfs(file, &st) != 0) return -1;
    fsp = usage_from_statfs(st);
  }
  return 0;
}

}  // namespace volprobe
