// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/sandbox.h"

#include <fcntl.h>
#include <signal.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "support/fuse_daemon.h"
#include "support/open_path.h"
#include "support/run.h"

#ifndef VOLPROBE_FIXTURE_DIR
#error "VOLPROBE_FIXTURE_DIR must name the fixture directory"
#endif

namespace volprobe::test {
namespace {

// Builds throwaway filesystems for a test inside a mount namespace of its own, and reads the mount
// state that tests compare against. The sandbox constructor enters the namespace and mounts a
// scratch tmpfs; directories, images, further mounts and the /etc copy then live below it, and the
// destructor takes them down in reverse dependence. Its methods report through two texts, one for
// a facility the machine lacks and one for a real failure, and each keeps the first reason. The
// free functions at the end work without a sandbox, though mount_private_tmp changes the caller's
// namespace and so belongs after enter_private_mount_namespace.
std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

// Full path of a system tool, searched in PATH and the sbin directories.
std::string find_tool(const std::string& name) {
  // The PATH of an ordinary account often lacks the sbin directories, so they are searched last.
  // An unset PATH leaves an empty first part, which the loop skips.
  std::string dirs = std::getenv("PATH") ? std::getenv("PATH") : "";
  dirs += ":/usr/sbin:/sbin:/usr/bin:/bin";
  std::stringstream ss(dirs);
  std::string dir;
  while (std::getline(ss, dir, ':')) {
    if (dir.empty()) continue;
    std::string candidate = dir + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

bool write_file(const std::string& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  // The flush brings out a write error, such as a full filesystem, that would otherwise show only
  // when the stream is destroyed.
  return static_cast<bool>(out.flush());
}

}  // namespace

std::string enter_private_mount_namespace() {
  // Every reason starts alike, so that a summary of the run counts them as
  // one missing facility. Making "/" private fails with EINVAL where it is
  // no mount point, as in a chroot into a plain directory.
  if (unshare(CLONE_NEWNS) != 0)
    return errno_text("mount namespaces unavailable: unshare CLONE_NEWNS");
  // A new namespace copies the propagation of the old one; while "/" is shared, mounts made here
  // would also appear on the machine.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    if (errno == EINVAL) return "mount namespaces unavailable (/ is not a mount point)";
    return errno_text("mount namespaces unavailable: making / private");
  }
  // Tests run the program as other accounts, which must reach it and the
  // tree's files however root's clone is closed to them.
  return open_tree_to_all_accounts();
}

// A namespace that cannot be had is a reason to skip, while trouble with the scratch directory is
// an error. ready_ is set only when every step has succeeded.
sandbox::sandbox() {
  std::string reason = enter_private_mount_namespace();
  if (!reason.empty()) {
    skip_reason_ = reason;
    return;
  }
  // Every test mounts its own scratch tmpfs on the one directory, each in
  // its own namespace, so concurrent tests never see each other's.
  if (mkdir(scratch_root, 0755) != 0 && errno != EEXIST) {
    fail(errno_text(std::string("mkdir ") + scratch_root));
    return;
  }
  struct stat st {};
  // mkdir gives EEXIST for a file or a symbolic link as well; lstat does not follow a link, so the
  // tmpfs is not mounted wherever one points.
  if (lstat(scratch_root, &st) != 0 || !S_ISDIR(st.st_mode)) {
    fail(std::string(scratch_root) + " is not a directory");
    return;
  }
  if (mount("volprobe-scratch", scratch_root, "tmpfs", 0, "size=512m,mode=0755") != 0) {
    fail(errno_text(std::string("mount scratch tmpfs on ") + scratch_root));
    return;
  }
  // Set only after the mount, since the destructor unmounts whatever root_ names.
  root_ = scratch_root;
  ready_ = true;
}

sandbox::~sandbox() {
  // Ending a daemon closes its connection, which fails every query waiting.
  for (pid_t daemon : hanging_daemons_) {
    kill(daemon, SIGKILL);
    waitpid(daemon, nullptr, 0);
  }
  // Goes before the scratch mount, because what covers /etc is a directory on it.
  if (etc_overlaid_) umount2("/etc", MNT_DETACH);
  if (!root_.empty()) umount2(root_.c_str(), MNT_DETACH);  // takes every mount below it along
}

// Keeps the first error, as later ones tend to follow from it, and returns false so that a caller
// can fail in one statement.
bool sandbox::fail(const std::string& what) {
  if (error_.empty()) error_ = what;
  return false;
}

// The same for methods that return a path, where an empty text means failure.
std::string sandbox::failed(const std::string& what) {
  fail(what);
  return "";
}

// Records a missing facility rather than an error; the caller gets the same empty path and can
// tell the two apart by which text is set.
std::string sandbox::skip(const std::string& why) {
  if (skip_reason_.empty()) skip_reason_ = why;
  return "";
}

std::string sandbox::path(const std::string& rel) const { return root_ + "/" + rel; }

std::string sandbox::make_dir(const std::string& rel) {
  std::string dir = path(rel);
  std::error_code ec;
  // A directory that is already there is no error, so a test may mount again on the same place.
  std::filesystem::create_directories(dir, ec);
  if (ec) return failed("mkdir " + dir + ": " + ec.message());
  return dir;
}

std::string sandbox::mount_tmpfs(const std::string& rel, uint64_t size_bytes, uint64_t nr_inodes,
                                 const std::string& device, mode_t mode) {
  std::string dir = make_dir(rel);
  if (dir.empty()) return "";
  char opts[128];
  // The mode is written in octal, as tmpfs reads it: 1 MiB, 64 inodes and 0755 give
  // "size=1048576,nr_inodes=64,mode=755".
  snprintf(opts, sizeof opts, "size=%llu,nr_inodes=%llu,mode=%o",
           static_cast<unsigned long long>(size_bytes), static_cast<unsigned long long>(nr_inodes),
           static_cast<unsigned>(mode));
  if (mount(device.c_str(), dir.c_str(), "tmpfs", 0, opts) != 0)
    return failed(errno_text(std::string("mount tmpfs ") + opts + " on " + dir));
  return dir;
}

bool sandbox::fill_file(const std::string& file, uint64_t bytes) {
  int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(errno_text("open " + file));
  std::string chunk(1 << 16, 'x');
  uint64_t left = bytes;
  while (left > 0) {
    // 150000 bytes go out as 65536, 65536 and 18928. After a short write only what was taken is
    // subtracted, and the loop goes on.
    size_t n = left < chunk.size() ? static_cast<size_t>(left) : chunk.size();
    ssize_t w = write(fd, chunk.data(), n);
    if (w <= 0) {
      // Recorded before close, which may change errno. What was written so far stays in the file.
      fail(errno_text("write " + file));
      close(fd);
      return false;
    }
    left -= static_cast<uint64_t>(w);
  }
  // Settles blocks whose allocation the filesystem has put off, so that the counts a test queries
  // next hold still.
  bool ok = fsync(fd) == 0 && syncfs(fd) == 0;
  if (!ok) fail(errno_text("sync " + file));
  close(fd);
  return ok;
}

std::string sandbox::mount_ext4(const std::string& rel, uint64_t size_bytes, int reserved_percent) {
  std::string mkfs = find_tool("mkfs.ext4"), mount_tool = find_tool("mount"),
              losetup = find_tool("losetup");
  if (mkfs.empty() || mount_tool.empty()) return skip("mkfs.ext4 or mount is not installed (packages e2fsprogs, mount)");
  if (access("/dev/loop-control", F_OK) != 0 && access("/dev/loop0", F_OK) != 0)
    return skip("loop devices are unavailable (no /dev/loop-control)");
  // losetup serves only this early check; without it a lack of loop devices shows up when mount
  // fails below.
  if (!losetup.empty()) {
    run_result free_loop = run_program(losetup, {"-f"});
    if (free_loop.exit_status != 0) return skip("no free loop device: " + free_loop.err);
  }
  std::string dir = make_dir(rel);
  if (dir.empty()) return "";
  // The number gives each image a name of its own, so several ext4 mounts can exist in one
  // sandbox.
  std::string image = path(".image" + std::to_string(images_++) + ".ext4");
  int fd = open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return failed(errno_text("create " + image));
  // Makes a sparse file: the image takes room on the scratch tmpfs only for blocks that get
  // written, not for its full size.
  bool sized = ftruncate(fd, static_cast<off_t>(size_bytes)) == 0;
  close(fd);
  if (!sized) return failed(errno_text("truncate " + image));
  // -F is needed because the target is a file and not a block device. With lazy initialisation
  // off, the kernel does not go on writing inode tables after the mount.
  run_result made = run_program(mkfs, {"-q", "-m", std::to_string(reserved_percent), "-F", "-E",
                                       "lazy_itable_init=0,lazy_journal_init=0", image});
  if (made.exit_status != 0) return failed("mkfs.ext4 failed: " + made.err);
  // -n keeps mount from writing to /etc/mtab, which belongs to the machine or to the test.
  run_result mounted = run_program(mount_tool, {"-n", "-o", "loop", image, dir});
  if (mounted.exit_status != 0) {
    // The message decides: a complaint that mentions the loop device means the machine lacks the
    // facility, anything else is an error.
    if (mounted.err.find("loop") != std::string::npos)
      return skip("cannot set up a loop device: " + mounted.err);
    return failed("mount -o loop failed: " + mounted.err);
  }
  return dir;
}

std::string sandbox::mount_hanging_fs(const std::string& rel) {
  std::string dir = make_dir(rel);
  if (dir.empty()) return "";
  if (std::string missing = test_fs_missing(); !missing.empty()) return skip(missing);
  // A daemon that never reads its connection: a query waits, killable, until
  // the daemon ends.
  started_daemon daemon = start_test_fs({"--device=volprobe-hang"}, "silent", dir);
  if (daemon.pid < 0) return skip(daemon.reason);
  // Remembered so that the destructor can kill and reap it; queries on the mount wait until then.
  hanging_daemons_.push_back(daemon.pid);
  return dir;
}

bool sandbox::set_mtab(const std::string& text) {
  std::string copy = path("etc");
  // Only the first call copies /etc and binds the copy over it. Later calls just rewrite the file,
  // and the change shows through the mount.
  if (!etc_overlaid_) {
    std::string cp = find_tool("cp");
    if (cp.empty()) return fail("cp is not installed");
    run_result copied = run_program(cp, {"-a", "/etc", copy});
    if (copied.exit_status != 0) return fail("cp -a /etc failed: " + copied.err);
    // cp -a keeps a symbolic link as a link, and /etc/mtab is often one into /proc; writing
    // through it would miss the copy. A missing mtab is fine.
    if (unlink((copy + "/mtab").c_str()) != 0 && errno != ENOENT)
      return fail(errno_text("remove the copied mtab"));
  }
  if (!write_file(copy + "/mtab", expand(text))) return fail("cannot write the mtab copy");
  if (!etc_overlaid_) {
    // Binds the whole directory rather than the one file, since a file that is itself a mount
    // point could not be removed by remove_mtab.
    if (mount(copy.c_str(), "/etc", nullptr, MS_BIND, nullptr) != 0)
      return fail(errno_text("bind-mount the /etc copy over /etc"));
    etc_overlaid_ = true;
  }
  return true;
}

bool sandbox::remove_mtab() {
  // Makes sure the copy covers /etc first, so that programs see the removal and the machine's own
  // file is left alone.
  if (!set_mtab("")) return false;
  if (unlink(path("etc/mtab").c_str()) != 0) return fail(errno_text("remove the mtab copy"));
  return true;
}

std::string sandbox::expand(std::string text) const {
  const std::string marker = "@ROOT@";
  // The search resumes behind the inserted text: with root_ "/x", "@ROOT@/a" becomes "/x/a" and
  // the next search starts at 2. Inserted text is thus never expanded again.
  for (size_t at = text.find(marker); at != std::string::npos;
       at = text.find(marker, at + root_.size()))
    text.replace(at, marker.size(), root_);
  return text;
}

std::optional<fs_stats> query_fs(const std::string& path) {
  struct statvfs v {};
  if (statvfs(path.c_str(), &v) != 0) return std::nullopt;
  fs_stats s;
  s.frsize = v.f_frsize != 0 ? v.f_frsize : v.f_bsize;
  s.blocks = v.f_blocks;
  s.bfree = v.f_bfree;
  s.bavail = v.f_bavail;
  s.files = v.f_files;
  s.ffree = v.f_ffree;
  return s;
}

std::string read_fixture(const std::string& rel) {
  // A fixture that cannot be opened gives an empty text, the same as an empty file.
  std::ifstream in(std::string(VOLPROBE_FIXTURE_DIR) + "/" + rel, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string system_table_reason(const std::string& mount_point) {
  struct stat st;
  // lstat counts a dangling link as present, so the reason then names /etc/mtab as unreadable
  // instead of turning to /proc.
  const bool has_mtab = lstat("/etc/mtab", &st) == 0;
  const std::string table = has_mtab ? "/etc/mtab" : "/proc/self/mounts";
  std::ifstream in(table);
  if (!in) return "the system's mount table " + table + " cannot be read: " + std::strerror(errno);
  std::string device, point, rest;
  while (in >> device >> point && std::getline(in, rest))
    if (point == mount_point) return "";
  // For "/" the cause may be the chroot itself, which explains more than the missing line does.
  if (mount_point == "/" && !root_mount_reason().empty()) return root_mount_reason();
  return "the system's mount table " + table + " does not list " + mount_point +
         (has_mtab && !S_ISLNK(st.st_mode)
              ? " (a static /etc/mtab, not the kernel's table of this mount namespace)"
              : "");
}

std::string root_mount_reason() {
  struct statx stx {};
  // The mask tells whether this attribute is reported at all; without its bit, a clear bit in
  // stx_attributes would mean nothing.
  if (statx(AT_FDCWD, "/", 0, STATX_BASIC_STATS, &stx) != 0 ||
      (stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) == 0)
    return "";  // cannot tell: as on a machine
  if ((stx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0) return "";
  return "/ is not a mount point (a chroot into a plain directory): no mount table lists it";
}

std::string mount_private_tmp(const std::string& keep) {
  // What stays of /tmp: the filesystems mounted there and the tree.
  struct kept_dir {
    std::string path;
    int fd;
    unsigned long how;  // MS_MOVE for a mount, MS_BIND for a directory
    bool directory;
  };
  std::vector<kept_dir> kept;
  // The first entry for a path wins, so a mount found in mountinfo is moved even when `keep` lies
  // inside it. The descriptor is opened now because the new tmpfs will hide the path.
  auto add = [&kept](const std::string& path, unsigned long how) {
    for (const kept_dir& k : kept)
      if (k.path == path) return;
    const int fd = open(path.c_str(), O_PATH | O_CLOEXEC);
    struct stat st {};
    // A failed open counts as a directory only to fill the field; the loop below tests the
    // descriptor before it uses this.
    const bool directory = fd < 0 || (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode));
    kept.push_back({path, fd, how, directory});
  };
  // The place a kept one takes on the private /tmp.
  auto make_place = [](const kept_dir& k) {
    if (k.directory) return mkdir(k.path.c_str(), 0755) == 0;
    const int fd = open(k.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) close(fd);
    return fd >= 0;
  };
  std::ifstream in("/proc/self/mountinfo");
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string id, parent, dev, root, point;
    fields >> id >> parent >> dev >> root >> point;
    // A filesystem mounted whole there (a test's own); not a directory or
    // file bound there from another filesystem, as the mode-700 view binds
    // back the entries of a closed /tmp, which would bring the machine's
    // /tmp into the private one.
    if (root == "/" && point.rfind("/tmp/", 0) == 0 && point.find('/', 5) == std::string::npos)
      add(point, MS_MOVE);
  }
  // Keeps the entry directly below /tmp: "/tmp/a/b/c" gives "/tmp/a", and "/tmp/a" gives itself. A
  // tree outside /tmp adds nothing.
  if (keep.rfind("/tmp/", 0) == 0) add(keep.substr(0, keep.find('/', 5)), MS_BIND | MS_REC);
  std::string failure;
  if (mount("volprobe-tmp", "/tmp", "tmpfs", 0, "mode=1777,size=4m") != 0)
    failure = std::string("cannot mount a private /tmp: ") + std::strerror(errno);
  // After a failure the loop still goes through the rest to close their descriptors, and the first
  // failure is the one returned.
  for (const kept_dir& k : kept) {
    const std::string from = "/proc/self/fd/" + std::to_string(k.fd);
    if (failure.empty() && (k.fd < 0 || !make_place(k) ||
                            mount(from.c_str(), k.path.c_str(), nullptr, k.how, nullptr) != 0))
      failure = "cannot keep " + k.path + " on the private /tmp: " + std::strerror(errno);
    if (k.fd >= 0) close(k.fd);
  }
  return failure;
}

}  // namespace volprobe::test
