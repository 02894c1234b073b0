// SPDX-License-Identifier: GPL-3.0-or-later
// The test FUSE filesystem: an empty directory whose daemon can be told to
// hang, fail, slow down or log the queries it is asked.
//   test_fs [SWITCH...] HANG MOUNTPOINT
// HANG: "statfs" (usage queries are never answered), "getattr" (attribute
// queries are never answered), "answer" (everything is answered), "eio"
// (usage and attribute queries fail at once with EIO, a filesystem that
// fails instead of hanging), "silent" (nothing is ever read, not even the
// kernel's first request: every query waits, and unlike one the daemon
// holds, the process waiting stays killable). Switches:
//   --log=FILE           append "statfs\n" or "getattr\n" to FILE for each
//                        usage or attribute query, before it is answered
//   --device=TEXT        the mount's device text ("host:/x" makes it remote)
//   --subtype=NAME       the type is fuse.NAME instead of fuse
//   --statfs-errno=N     every usage query fails with error N
//   --blocks=N           total 4 KiB blocks (half of them free; default 25600)
//   --statfs-delay-ms=N  each usage query takes N ms to answer
// Prints "ready\n" on standard output once mounted and serves until it is
// killed or its connection is aborted. SIGUSR1 makes it recover: the
// requests it holds are answered, and so is everything after. A single
// thread serves it and holds requests without blocking, so any number of
// callers can be stuck on it at once. Mounted by root, other accounts may
// use it (allow_other).
#define FUSE_USE_VERSION 34
#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

enum class hang { none, statfs, getattr };

struct settings {
  hang held_kind = hang::none;
  bool failing = false;
  int log_fd = -1;
  std::string device;
  std::string subtype;
  int statfs_errno = 0;
  unsigned long long blocks = 25600;
  int statfs_delay_ms = 0;
};
settings config;

// The requests left unanswered, until the filesystem recovers.
std::mutex held_lock;
std::vector<fuse_req_t> held;

// Whether a request of kind `kind` is held; takes it when it is.
bool hold(hang kind, fuse_req_t req) {
  std::lock_guard<std::mutex> guard(held_lock);
  if (config.held_kind != kind) return false;
  held.push_back(req);
  return true;
}

void note(const char* line) {
  if (config.log_fd < 0) return;
  ssize_t ignored = write(config.log_fd, line, std::strlen(line));
  (void)ignored;
}

void answer_attr(fuse_req_t req) {
  struct stat st {};
  st.st_ino = FUSE_ROOT_ID;
  st.st_mode = S_IFDIR | 0755;
  st.st_nlink = 2;
  fuse_reply_attr(req, &st, 0.0);
}

void answer_statfs(fuse_req_t req) {
  if (config.statfs_errno != 0) {
    fuse_reply_err(req, config.statfs_errno);
    return;
  }
  struct statvfs sv {};
  sv.f_bsize = sv.f_frsize = 4096;
  sv.f_blocks = config.blocks;
  sv.f_bfree = sv.f_bavail = config.blocks / 2;
  sv.f_files = 1000;
  sv.f_ffree = sv.f_favail = 500;
  sv.f_namemax = 255;
  fuse_reply_statfs(req, &sv);
}

void test_getattr(fuse_req_t req, fuse_ino_t, fuse_file_info*) {
  note("getattr\n");
  if (config.failing)
    fuse_reply_err(req, EIO);
  else if (!hold(hang::getattr, req))
    answer_attr(req);
}

void test_statfs(fuse_req_t req, fuse_ino_t) {
  note("statfs\n");
  if (config.statfs_delay_ms > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(config.statfs_delay_ms));
  if (config.failing)
    fuse_reply_err(req, EIO);
  else if (!hold(hang::statfs, req))
    answer_statfs(req);
}

void test_lookup(fuse_req_t req, fuse_ino_t, const char*) { fuse_reply_err(req, ENOENT); }

// Waits for SIGUSR1, then answers what is held and stops holding.
void recover_on_signal(sigset_t signals) {
  int signo = 0;
  sigwait(&signals, &signo);
  std::lock_guard<std::mutex> guard(held_lock);
  for (fuse_req_t req : held)
    config.held_kind == hang::statfs ? answer_statfs(req) : answer_attr(req);
  held.clear();
  config.held_kind = hang::none;
}

// Takes one switch into `config`; false when it is none.
bool take_switch(std::string_view arg) {
  auto value = [&arg](std::string_view name) -> const char* {
    return arg.starts_with(name) ? arg.data() + name.size() : nullptr;
  };
  if (const char* v = value("--log=")) {
    config.log_fd = open(v, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    return config.log_fd >= 0;
  }
  if (const char* v = value("--device=")) return config.device = v, true;
  if (const char* v = value("--subtype=")) return config.subtype = v, true;
  if (const char* v = value("--statfs-errno=")) return config.statfs_errno = std::atoi(v), true;
  if (const char* v = value("--blocks=")) return config.blocks = std::strtoull(v, nullptr, 10), true;
  if (const char* v = value("--statfs-delay-ms="))
    return config.statfs_delay_ms = std::atoi(v), true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  for (; first < argc && std::string_view(argv[first]).starts_with("--"); ++first)
    if (!take_switch(argv[first])) {
      std::fprintf(stderr, "test_fs: bad switch %s\n", argv[first]);
      return 2;
    }
  if (argc - first != 2) {
    std::fprintf(stderr,
                 "usage: test_fs [SWITCH...] statfs|getattr|answer|eio|silent MOUNTPOINT\n");
    return 2;
  }
  const std::string mode = argv[first];
  config.held_kind = mode == "statfs"    ? hang::statfs
                     : mode == "getattr" ? hang::getattr
                                         : hang::none;
  config.failing = mode == "eio";

  sigset_t recover;
  sigemptyset(&recover);
  sigaddset(&recover, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &recover, nullptr);
  std::thread(recover_on_signal, recover).detach();

  fuse_lowlevel_ops ops {};
  ops.getattr = test_getattr;
  ops.statfs = test_statfs;
  ops.lookup = test_lookup;
  // Other accounts reach it too (runs as the monitoring account); the daemon
  // runs as root, which may always allow that.
  std::string options;
  if (geteuid() == 0) options = "allow_other";
  if (!config.device.empty()) options += (options.empty() ? "" : ",") + ("fsname=" + config.device);
  if (!config.subtype.empty())
    options += (options.empty() ? "" : ",") + ("subtype=" + config.subtype);
  char arg0[] = "test_fs", dash_o[] = "-o";
  char* fuse_argv[] = {arg0, dash_o, options.data(), nullptr};
  fuse_args args = FUSE_ARGS_INIT(options.empty() ? 1 : 3, fuse_argv);
  fuse_session* se = fuse_session_new(&args, &ops, sizeof ops, nullptr);
  if (se == nullptr) return 1;
  if (fuse_session_mount(se, argv[first + 1]) != 0) return 1;
  std::fputs("ready\n", stdout);
  std::fflush(stdout);
  if (mode == "silent")
    for (;;) pause();  // until killed, which aborts the connection
  // Serves until the connection goes; the test detaches the mount itself
  // (unmounting here could touch a hung mount).
  int rc = fuse_session_loop(se);
  _exit(rc == 0 ? 0 : 1);
}
