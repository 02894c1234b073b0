// SPDX-License-Identifier: GPL-3.0-or-later
// A private mount namespace with test filesystems: a scratch tmpfs, tmpfs
// mounts of known size, loop-mounted ext4 images, a filesystem whose queries
// never return, and /etc replaced by a copy whose mtab a test writes. Nothing
// here is visible outside the test's own process (and its children).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace volprobe::test {

// Enters a private mount namespace with private propagation, in which the
// source and build trees are open to every account (open_path.h); returns
// an empty text on success, otherwise the reason it is not permitted.
std::string enter_private_mount_namespace();

// Mounts a fresh tmpfs (mode 1777, 4 MiB) on /tmp in the private
// namespace. What lay right below /tmp stays reachable at the same path:
// each mount there (a sandbox's scratch area, moved), and each directory
// that holds `keep` (a build tree cloned below /tmp, bound). Empty, or why
// it cannot.
std::string mount_private_tmp(const std::string& keep);

// Where the scratch area of every test is mounted (in the test's own
// namespace): a fixed place, so that expected output can name its paths.
inline constexpr const char* scratch_root = "/tmp/volprobe-e2e";

// The scratch area of one test, in its own mount namespace. Every setup
// routine returns the full path it made, or an empty text after setting
// error() (a failure of the test) or skip_reason() (the machine cannot
// provide it).
class sandbox {
 public:
  // Enters the namespace and mounts a scratch tmpfs on scratch_root.
  sandbox();
  ~sandbox();
  sandbox(const sandbox&) = delete;
  sandbox& operator=(const sandbox&) = delete;

  // False when the namespace or the scratch tmpfs could not be made.
  bool ready() const { return ready_; }
  const std::string& root() const { return root_; }
  const std::string& error() const { return error_; }
  const std::string& skip_reason() const { return skip_reason_; }

  // root()/rel, for `rel` relative to the scratch area.
  std::string path(const std::string& rel) const;
  // Creates root()/rel with its parents.
  std::string make_dir(const std::string& rel);
  // Mounts a tmpfs of `size_bytes` and `nr_inodes` at root()/rel (created),
  // with the given device text (mount source) and root directory mode.
  std::string mount_tmpfs(const std::string& rel, uint64_t size_bytes, uint64_t nr_inodes,
                          const std::string& device = "tmpfs", mode_t mode = 0755);
  // Writes a file of `bytes` real (not sparse) bytes and syncs it.
  bool fill_file(const std::string& file, uint64_t bytes);
  // Makes an ext4 image of `size_bytes` (mkfs.ext4 -q -m RESERVED -F on a
  // sparse file) and loop-mounts it at root()/rel. Sets skip_reason() when
  // loop devices are unavailable.
  std::string mount_ext4(const std::string& rel, uint64_t size_bytes, int reserved_percent = 5);
  // Mounts at root()/rel the test FUSE filesystem (support/fuse_daemon.h)
  // with a daemon that never answers, so that a stat or usage query there
  // blocks until the process is killed. Sets skip_reason() when FUSE is
  // unavailable.
  std::string mount_hanging_fs(const std::string& rel);
  // Replaces /etc, in this namespace only, by a copy whose mtab is a regular
  // file holding `text` after expand(). Later calls just rewrite the mtab.
  // Call it after the mounts: it makes /etc/mtab a regular file.
  bool set_mtab(const std::string& text);
  // Replaces /etc as set_mtab does, but leaves it without an mtab.
  bool remove_mtab();
  // `text` with every "@ROOT@" replaced by root().
  std::string expand(std::string text) const;

 private:
  // Record the first failure or skip reason; return false or "".
  bool fail(const std::string& what);
  std::string failed(const std::string& what);
  std::string skip(const std::string& why);
  bool ready_ = false;
  bool etc_overlaid_ = false;
  std::vector<pid_t> hanging_daemons_;
  int images_ = 0;
  std::string root_;
  std::string error_;
  std::string skip_reason_;
};

// The statvfs counts of one filesystem (fragment size, or block size when
// the fragment size is 0).
struct fs_stats {
  uint64_t frsize = 0, blocks = 0, bfree = 0, bavail = 0, files = 0, ffree = 0;
  bool operator==(const fs_stats&) const = default;
};

// statvfs of `path`; none when the query fails.
std::optional<fs_stats> query_fs(const std::string& path);

// Contents of tests/fixtures/<rel>, or an empty text when it cannot be read.
std::string read_fixture(const std::string& rel);

// Empty when the system's mount table as the program reads it (/etc/mtab,
// or the kernel's table /proc/self/mounts when there is no /etc/mtab) lists
// `mount_point`, as the kernel's table lists a mount the test made in its
// own namespace; otherwise why not. Tests whose runs select from the
// system's table skip with it: a static /etc/mtab cannot show their mounts.
std::string system_table_reason(const std::string& mount_point);

// Empty when / is a mount point, as on every machine; otherwise why not: a
// chroot into a plain directory, whose mount table then lists no root.
std::string root_mount_reason();

}  // namespace volprobe::test

// Ends the current test as skipped or failed when the sandbox is not ready.
#define VOLPROBE_REQUIRE_SANDBOX(sb)                                       \
  do {                                                                     \
    if (!(sb).ready()) {                                                   \
      if (!(sb).skip_reason().empty()) GTEST_SKIP() << (sb).skip_reason(); \
      FAIL() << (sb).error();                                              \
    }                                                                      \
  } while (0)

// Ends the current test as skipped when the system's mount table does not
// list `mount_point` (see system_table_reason).
#define VOLPROBE_REQUIRE_SYSTEM_TABLE(mount_point)                                \
  do {                                                                            \
    if (std::string why_not = ::volprobe::test::system_table_reason(mount_point); \
        !why_not.empty())                                                         \
      GTEST_SKIP() << why_not;                                                    \
  } while (0)

// Ends the current test as skipped or failed when a setup step that returns
// a path (or a bool) did not succeed.
#define VOLPROBE_SETUP(sb, expr)                                           \
  do {                                                                     \
    if (!static_cast<bool>(::volprobe::test::setup_ok(expr))) {            \
      if (!(sb).skip_reason().empty()) GTEST_SKIP() << (sb).skip_reason(); \
      FAIL() << #expr << ": " << (sb).error();                             \
    }                                                                      \
  } while (0)

namespace volprobe::test {
inline bool setup_ok(const std::string& p) { return !p.empty(); }
inline bool setup_ok(bool b) { return b; }
}  // namespace volprobe::test
