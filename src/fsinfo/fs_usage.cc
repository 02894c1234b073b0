// SPDX-License-Identifier: GPL-3.0-or-later
// The filesystem usage query.
#include "fsinfo/fs_usage_detail.h"

namespace volprobe {

// Queries statvfs for a path and, on success, converts the result into a usage record with its
// counts left in blocks.
fs_usage usage_from_statvfs(const struct statvfs& st) {
  fs_usage u;
  // Block counts are in f_frsize units, so a 0 kept here would make byte sizes 0.
  u.fsu_blocksize = st.f_frsize != 0 ? st.f_frsize : st.f_bsize;
  u.fsu_blocks = st.f_blocks;
  u.fsu_free_blocks = st.f_bfree;
  u.fsu_avail_blocks = static_cast<uint64_t>(st.f_bavail);
  u.fsu_files = st.f_files;
  u.fsu_free_files = st.f_ffree;
  u.fsu_fsid = st.f_fsid;
  u.fsu_read_only = (st.f_flag & ST_RDONLY) != 0;
  return u;
}

int get_fs_usage(const char* file, fs_usage& fsp) {
  struct statvfs st;
  // The local `st` keeps a failed call away from `fsp`.
  if (statvfs(file, &st) != 0) return -1;
  fsp = usage_from_statvfs(st);
  return 0;
}

}  // namespace volprobe
