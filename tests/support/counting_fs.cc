// SPDX-License-Identifier: GPL-3.0-or-later
// A FUSE filesystem that logs the queries it is asked: an empty directory
// that answers every request and appends "statfs\n" or "getattr\n" to a log
// file before it answers a usage or an attribute query.
//   counting_fs MOUNTPOINT LOG DEVICE SUBTYPE STATFS_ERRNO BLOCKS [DELAY_MS]
// DEVICE is the mount's device text ("host:/export" makes it remote), SUBTYPE
// gives the type fuse.SUBTYPE; a STATFS_ERRNO other than 0 fails every usage
// query with that error; BLOCKS is the total block count (of 4 KiB; half of
// them free); DELAY_MS makes each usage query take that long. Prints "ready\n" on standard output once mounted and serves
// until it is killed.
#define FUSE_USE_VERSION 34
#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

int log_fd = -1;
int statfs_errno = 0;
unsigned long long total_blocks = 0;
int statfs_delay_ms = 0;

void note(const char* line) {
  ssize_t ignored = write(log_fd, line, std::strlen(line));
  (void)ignored;
}

void counting_getattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
  note("getattr\n");
  struct stat st {};
  st.st_ino = ino;
  st.st_mode = S_IFDIR | 0755;
  st.st_nlink = 2;
  fuse_reply_attr(req, &st, 0.0);
}

void counting_statfs(fuse_req_t req, fuse_ino_t) {
  note("statfs\n");
  if (statfs_delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(statfs_delay_ms));
  if (statfs_errno != 0) {
    fuse_reply_err(req, statfs_errno);
    return;
  }
  struct statvfs sv {};
  sv.f_bsize = sv.f_frsize = 4096;
  sv.f_blocks = total_blocks;
  sv.f_bfree = sv.f_bavail = total_blocks / 2;
  sv.f_files = 1000;
  sv.f_ffree = sv.f_favail = 500;
  sv.f_namemax = 255;
  fuse_reply_statfs(req, &sv);
}

void counting_lookup(fuse_req_t req, fuse_ino_t, const char*) { fuse_reply_err(req, ENOENT); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7 && argc != 8) {
    std::fprintf(stderr,
                 "usage: counting_fs MOUNTPOINT LOG DEVICE SUBTYPE STATFS_ERRNO BLOCKS "
                 "[DELAY_MS]\n");
    return 2;
  }
  log_fd = open(argv[2], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (log_fd < 0) return 1;
  statfs_errno = std::atoi(argv[5]);
  total_blocks = std::strtoull(argv[6], nullptr, 10);
  if (argc == 8) statfs_delay_ms = std::atoi(argv[7]);

  fuse_lowlevel_ops ops {};
  ops.getattr = counting_getattr;
  ops.statfs = counting_statfs;
  ops.lookup = counting_lookup;
  std::string mount_options = std::string("fsname=") + argv[3] + ",subtype=" + argv[4];
  char arg0[] = "counting_fs";
  char dash_o[] = "-o";
  char* fuse_argv[] = {arg0, dash_o, mount_options.data(), nullptr};
  fuse_args args = FUSE_ARGS_INIT(3, fuse_argv);
  fuse_session* se = fuse_session_new(&args, &ops, sizeof ops, nullptr);
  if (se == nullptr) return 1;
  if (fuse_session_mount(se, argv[1]) != 0) return 1;
  std::fputs("ready\n", stdout);
  std::fflush(stdout);
  int rc = fuse_session_loop(se);
  _exit(rc == 0 ? 0 : 1);
}
