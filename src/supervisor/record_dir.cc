// SPDX-License-Identifier: GPL-3.0-or-later
// Finding the record directory of an account, place by place.
#include "supervisor/record_dir.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "runtime/i18n.h"
#include "runtime/owned_fd.h"

namespace volprobe::supervisor {

namespace {

// Opens `name` in `dir` as a directory, never through a symbolic link.
int open_dir_at(int dir, const char* name, int flags = O_PATH) {
  return openat(dir, name, flags | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The search for one account's directory, noting each place it refuses.
class search {
 public:
  // `make`: a missing directory is made when the caller is the account.
  // `record`: the places are the record's, root's of which every account
  // reads; any other directory is open to no one else, root's too.
  search(uid_t euid, record_dir_found* found, bool make = true, bool record = true)
      : euid_(euid), found_(found), make_(make), readable_by_all_(euid == 0 && record) {}

  // Root's one place: /run/volprobe-root, which every account reads.
  int in_run() {
    owned_fd run(open_path("/run"));
    if (run.get() < 0 || !owned(run.get(), "/run", 0, 022)) return -1;
    return take(run.get(), "/run", "volprobe-root");
  }

  // $XDG_RUNTIME_DIR/volprobe, when the variable names a directory of the
  // account's that is closed to others; -1 without a note when it is unset.
  int in_session_dir() {
    const char* dir = secure_getenv("XDG_RUNTIME_DIR");
    if (dir == nullptr || *dir == '\0') return -1;
    if (*dir != '/') return refuse(dir, 0, N_("not an absolute path"));
    owned_fd parent(open_path(dir));
    if (parent.get() < 0 || !owned(parent.get(), dir, euid_, 077)) return -1;
    return take(parent.get(), dir, "volprobe");
  }

  // /run/user/UID/volprobe, in the account's runtime directory.
  int in_user_dir() {
    const std::string dir = "/run/user/" + std::to_string(euid_);
    owned_fd parent(open_path(dir));
    if (parent.get() < 0 || !owned(parent.get(), dir, euid_, 022)) return -1;
    return take(parent.get(), dir, "volprobe");
  }

  // `name` in the directory `dir` that all accounts share.
  int in_shared_dir(const std::string& dir, const std::string& name) {
    owned_fd parent(open_path(dir));
    if (parent.get() < 0 || !shared(parent.get(), dir)) return -1;
    return take(parent.get(), dir, name);
  }

  // `name` in the directory `base`/`below`, where `base` and each directory
  // of `below` (relative, "" for none) belong to the account and no one else
  // may write them: a place of the account's own, such as its home's.
  int in_owned_tree(const std::string& base, const std::string& below, const std::string& name) {
    if (base.empty() || base[0] != '/') return refuse(base, 0, N_("not an absolute path"));
    owned_fd dir(open_path(base));
    if (dir.get() < 0 || !owned(dir.get(), base, euid_, 022)) return -1;
    std::string path = base;
    for (std::size_t at = 0; at < below.size();) {
      const std::size_t end = std::min(below.find('/', at), below.size());
      const std::string step = below.substr(at, end - at);
      at = end + 1;
      if (step.empty()) continue;
      path += "/" + step;
      owned_fd next(open_dir_at(dir.get(), step.c_str()));
      if (next.get() < 0) return refuse_open(dir.get(), step, path);
      if (!owned(next.get(), path, euid_, 022)) return -1;
      dir = std::move(next);
    }
    return take(dir.get(), path, name);
  }

 private:
  // Notes that `path` is refused for errno `error` or `rule`; returns -1.
  int refuse(const std::string& path, int error, const char* rule = nullptr) {
    if (found_) found_->refused.push_back({path, error, rule});
    return -1;
  }

  // Opens the absolute `path` as a directory, never through a symbolic
  // link: in one call where the system has it, else (and to tell why it
  // failed) a component at a time.
  int open_path(const std::string& path) {
    struct open_how how {};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS;
    const long fd = syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
    return fd >= 0 ? static_cast<int>(fd) : open_path_stepwise(path);
  }

  // Opens the absolute `path` a component at a time from "/", never through
  // a symbolic link; -1, noted, when a step fails.
  int open_path_stepwise(const std::string& path) {
    owned_fd fd(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    std::size_t at = 0;
    while (fd.get() >= 0 && at < path.size()) {
      const std::size_t end = std::min(path.find('/', at), path.size());
      if (end > at) {
        const std::string name = path.substr(at, end - at);
        owned_fd next(open_dir_at(fd.get(), name.c_str()));
        if (next.get() < 0) return refuse_open(fd.get(), name, path.substr(0, end));
        fd = std::move(next);
      }
      at = end + 1;
    }
    return fd.get() < 0 ? refuse(path, errno) : fd.release();
  }

  // Notes why `name` in `dir` (at `path`) did not open; returns -1.
  int refuse_open(int dir, const std::string& name, const std::string& path) {
    const int error = errno;
    struct stat st;
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
      return refuse(path, 0, N_("a symbolic link"));
    return refuse(path, error);
  }

  // Whether the directory `fd` (at `path`) is owned by `owner`, with none
  // of the `closed` permission bits set; notes why not.
  bool owned(int fd, const std::string& path, uid_t owner, mode_t closed) {
    struct stat st;
    if (fstat(fd, &st) != 0) return refuse(path, errno), false;
    if (!S_ISDIR(st.st_mode)) return refuse(path, ENOTDIR), false;
    if (st.st_uid != owner) return refuse(path, 0, N_("owned by another user")), false;
    if ((st.st_mode & closed) != 0)
      return refuse(path, 0, closed == 077 ? N_("open to other users")
                                           : N_("writable by other users")),
             false;
    return true;
  }

  // Whether the shared directory `fd` (at `path`) is owned by root and,
  // when others may write it, sticky, so that no one removes or renames
  // what another has made there; notes why not.
  bool shared(int fd, const std::string& path) {
    struct stat st;
    if (fstat(fd, &st) != 0) return refuse(path, errno), false;
    if (st.st_uid != 0) return refuse(path, 0, N_("not owned by root")), false;
    if ((st.st_mode & 022) != 0 && (st.st_mode & S_ISVTX) == 0)
      return refuse(path, 0, N_("writable by others without the sticky bit")), false;
    return true;
  }

  // The permission bits the account's directory must not have: root's
  // record is readable by all, any other directory open to no one else.
  mode_t closed() const { return readable_by_all_ ? 022 : 077; }

  // The directory `name` in `parent` (at `dir`), made when missing and the
  // caller is the account, checked to be the account's and closed to
  // others, then opened for reading; -1, noted, otherwise.
  int take(int parent, const std::string& dir, const std::string& name) {
    const std::string path = dir + "/" + name;
    // Most runs find it in place and theirs: opened for reading at once.
    int fd = open_dir_at(parent, name.c_str(), O_RDONLY);
    if (fd >= 0) {
      owned_fd found(fd);
      if (!owned(found.get(), path, euid_, closed())) return -1;
      open_to_readers(found.get());
      if (found_) found_->path = path;
      return found.release();
    }
    fd = open_dir_at(parent, name.c_str());
    if (fd < 0 && errno == ENOENT && make_ && euid_ == geteuid()) {
      if (mkdirat(parent, name.c_str(), readable_by_all_ ? 0755 : 0700) != 0 && errno != EEXIST)
        return refuse(path, errno);
      fd = open_dir_at(parent, name.c_str());
    }
    if (fd < 0) return refuse_open(parent, name, path);
    owned_fd found(fd);
    if (!owned(found.get(), path, euid_, closed())) return -1;
    fd = openat(found.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return refuse(path, errno);
    open_to_readers(fd);
    if (found_) found_->path = path;
    return fd;
  }

  // Root's directory, open as `fd`, readable by every account, whatever the
  // umask it was made with.
  void open_to_readers(int fd) const {
    struct stat st;
    if (readable_by_all_ && make_ && geteuid() == 0 && fstat(fd, &st) == 0 &&
        (st.st_mode & 0755) != 0755)
      fchmod(fd, 0755);
  }

  const uid_t euid_;
  record_dir_found* const found_;
  const bool make_;
  const bool readable_by_all_;
};

}  // namespace

int open_record_dir(uid_t euid, record_dir_found* found) {
  if (found) *found = {};
  search s(euid, found);
  if (euid == 0) return s.in_run();
  const std::string uid = std::to_string(euid);
  int fd = s.in_session_dir();
  if (fd < 0) fd = s.in_user_dir();
  if (fd < 0) fd = s.in_shared_dir("/run/volprobe-users", uid);
  if (fd < 0) fd = s.in_shared_dir("/tmp", "volprobe-" + uid);
  if (fd >= 0 && found) found->refused.clear();
  return fd;
}

std::vector<int> open_other_record_dirs(uid_t euid, const std::string& own_path,
                                        std::size_t most) {
  std::vector<int> dirs;
  std::vector<std::string> seen = {own_path};
  auto add = [&](int fd, const record_dir_found& found) {
    if (fd < 0) return;
    if (std::find(seen.begin(), seen.end(), found.path) != seen.end() || dirs.size() >= most) {
      close(fd);
      return;
    }
    seen.push_back(found.path);
    dirs.push_back(fd);
  };
  if (euid == 0) return dirs;
  record_dir_found found;
  search s(euid, &found, false);
  const std::string uid = std::to_string(euid);
  add(s.in_session_dir(), found);
  add(s.in_user_dir(), found);
  add(s.in_shared_dir("/run/volprobe-users", uid), found);
  add(s.in_shared_dir("/tmp", "volprobe-" + uid), found);
  search root(0, &found, false);
  add(root.in_run(), found);
  return dirs;
}

std::string describe(const std::vector<place_refused>& refused) {
  std::string text;
  for (const place_refused& p : refused) {
    if (!text.empty()) text += "; ";
    text += p.path + ": " + (p.rule ? _(p.rule) : error_text(p.error));
  }
  return text;
}

int open_owned_dir(uid_t euid, const std::string& base, const std::string& below,
                   const std::string& name, record_dir_found* found) {
  if (found) *found = {};
  return search(euid, found, true, false).in_owned_tree(base, below, name);
}

int open_shared_dir(uid_t euid, const std::string& dir, const std::string& name,
                    record_dir_found* found) {
  if (found) *found = {};
  return search(euid, found, true, false).in_shared_dir(dir, name);
}

}  // namespace volprobe::supervisor
