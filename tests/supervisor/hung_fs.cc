// SPDX-License-Identifier: GPL-3.0-or-later
// A FUSE filesystem for the timeout tests: an empty directory whose daemon
// never answers the requests of one kind.
//   hung_fs MODE MOUNTPOINT
// MODE: "statfs" (statfs never answers), "getattr" (getattr never answers),
// "answer" (answers everything), "eio" (answers getattr and statfs at once
// with EIO, a filesystem that fails instead of hanging), "statfs-eio"
// (answers getattr, statfs at once with EIO: the usage query alone fails). Prints "ready\n" on standard output once
// mounted and serves until it is killed or its connection is aborted.
// SIGUSR1 makes it recover: the requests it holds are answered, and so is
// everything after. A single thread serves it and holds requests without
// blocking, so any number of callers can be stuck on it at once. Mounted by
// root, other accounts may use it (allow_other).
#define FUSE_USE_VERSION 34
#include <fuse_lowlevel.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

enum class hang { none, statfs, getattr };
hang mode = hang::none;
bool failing = false;
bool statfs_failing = false;
// The requests left unanswered, until the filesystem recovers.
std::mutex held_lock;
std::vector<fuse_req_t> held;

// Whether a request of kind `kind` is held; takes it when it is.
bool hold(hang kind, fuse_req_t req) {
  std::lock_guard<std::mutex> guard(held_lock);
  if (mode != kind) return false;
  held.push_back(req);
  return true;
}

void answer_attr(fuse_req_t req) {
  struct stat st {};
  st.st_ino = FUSE_ROOT_ID;
  st.st_mode = S_IFDIR | 0755;
  st.st_nlink = 2;
  fuse_reply_attr(req, &st, 0.0);
}

void answer_statfs(fuse_req_t req) {
  struct statvfs sv {};
  sv.f_bsize = sv.f_frsize = 4096;
  sv.f_blocks = 25600;
  sv.f_bfree = sv.f_bavail = 12800;
  sv.f_files = 1000;
  sv.f_ffree = sv.f_favail = 500;
  sv.f_namemax = 255;
  fuse_reply_statfs(req, &sv);
}

void hung_getattr(fuse_req_t req, fuse_ino_t, fuse_file_info*) {
  if (failing)
    fuse_reply_err(req, EIO);
  else if (!hold(hang::getattr, req))
    answer_attr(req);
}

void hung_statfs(fuse_req_t req, fuse_ino_t) {
  if (failing || statfs_failing)
    fuse_reply_err(req, EIO);
  else if (!hold(hang::statfs, req))
    answer_statfs(req);
}

// Waits for SIGUSR1, then answers what is held and stops holding.
void recover_on_signal(sigset_t signals) {
  int signo = 0;
  sigwait(&signals, &signo);
  std::lock_guard<std::mutex> guard(held_lock);
  for (fuse_req_t req : held) mode == hang::statfs ? answer_statfs(req) : answer_attr(req);
  held.clear();
  mode = hang::none;
}

void hung_lookup(fuse_req_t req, fuse_ino_t, const char*) { fuse_reply_err(req, ENOENT); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: hung_fs statfs|getattr|answer|eio|statfs-eio MOUNTPOINT\n");
    return 2;
  }
  std::string m = argv[1];
  mode = m == "statfs" ? hang::statfs : m == "getattr" ? hang::getattr : hang::none;
  failing = m == "eio";
  statfs_failing = m == "statfs-eio";

  sigset_t recover;
  sigemptyset(&recover);
  sigaddset(&recover, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &recover, nullptr);
  std::thread(recover_on_signal, recover).detach();

  fuse_lowlevel_ops ops {};
  ops.getattr = hung_getattr;
  ops.statfs = hung_statfs;
  ops.lookup = hung_lookup;
  // Other accounts reach it too (runs as the monitoring account); the daemon
  // runs as root, which may always allow that.
  char arg0[] = "hung_fs", opt[] = "-o", others[] = "allow_other";
  char* fuse_argv[] = {arg0, opt, others, nullptr};
  fuse_args args = FUSE_ARGS_INIT(geteuid() == 0 ? 3 : 1, fuse_argv);
  fuse_session* se = fuse_session_new(&args, &ops, sizeof ops, nullptr);
  if (se == nullptr) return 1;
  if (fuse_session_mount(se, argv[2]) != 0) return 1;
  std::fputs("ready\n", stdout);
  std::fflush(stdout);
  // Serves until the connection goes; the test detaches the mount itself
  // (unmounting here could touch the hung mount).
  int rc = fuse_session_loop(se);
  _exit(rc == 0 ? 0 : 1);
}
