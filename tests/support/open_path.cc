// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/open_path.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#ifndef VOLPROBE_SOURCE_DIR
#error "VOLPROBE_SOURCE_DIR and VOLPROBE_BUILD_DIR must name the trees"
#endif

namespace volprobe::test {
namespace {

// Gives accounts other than root a way to a directory whose parents are closed to them, by
// covering each closed directory with a tmpfs of mode 0755 and putting its former entries back.
// open_to_all_accounts walks the path from the top and hands a closed directory, with the names
// from entries_of, to lay_open. That one opens the entries before it mounts, because afterwards
// only the descriptors still lead to them. Failures travel up as texts, and an empty text means
// success.
std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

// An entry to recreate on the tmpfs laid over its directory: a symbolic
// link by its text, anything else bound from the descriptor held.
struct entry {
  std::string name;
  int fd = -1;
  mode_t type = 0;
  std::string link;
};

std::vector<std::string> entries_of(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return names;
  while (const dirent* e = readdir(d))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
      names.emplace_back(e->d_name);
  closedir(d);
  return names;
}

// Holds each of `names` in `dir`, lays a tmpfs over `dir` and puts them
// back on it.
std::string lay_open(const std::string& dir, const std::vector<std::string>& names) {
  std::vector<entry> held;
  std::string failure;
  for (const std::string& name : names) {
    const std::string path = dir + "/" + name;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) continue;  // gone meanwhile
    entry s{name, -1, st.st_mode & S_IFMT, ""};
    if (S_ISLNK(st.st_mode)) {
      char text[PATH_MAX];
      const ssize_t n = readlink(path.c_str(), text, sizeof text);
      if (n >= 0) s.link.assign(text, static_cast<size_t>(n));
    } else {
      // O_PATH pins the entry without opening its contents, so a FIFO or a device here neither
      // blocks nor acts.
      s.fd = open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
      if (s.fd < 0 && failure.empty()) failure = errno_text("open " + path);
    }
    held.push_back(std::move(s));
  }
  if (failure.empty() && mount("volprobe-open", dir.c_str(), "tmpfs", 0, "mode=0755,size=1m") != 0)
    failure = errno_text("mount a tmpfs over " + dir);
  // Runs after a failure as well, because the descriptors held must still be closed.
  for (const entry& s : held) {
    const std::string path = dir + "/" + s.name;
    if (failure.empty()) {
      bool made = false;
      // A bind mount needs a target of its own kind: a directory for a directory, a plain file for
      // anything else.
      if (s.type == S_IFLNK) made = symlink(s.link.c_str(), path.c_str()) == 0;
      else if (s.type == S_IFDIR) made = mkdir(path.c_str(), 0755) == 0;
      else if (const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
               fd >= 0)
        made = close(fd) == 0;
      // The old path now leads to the tmpfs, so the covered entry is reached through its
      // descriptor; MS_REC brings the mounts below it along.
      const std::string from = "/proc/self/fd/" + std::to_string(s.fd);
      if (!made || (s.type != S_IFLNK &&
                    mount(from.c_str(), path.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0))
        failure = errno_text("put " + path + " back");
    }
    if (s.fd >= 0) close(s.fd);
  }
  return failure;
}

}  // namespace

std::string open_to_all_accounts(const std::string& dir) {
  // Top down: an entry bound back can itself be closed to others.
  for (size_t end = dir.find('/', 1);; end = dir.find('/', end + 1)) {
    // "/root/a/b" gives "/root", "/root/a" and, once no slash is left, the whole path.
    const std::string at = dir.substr(0, end);
    struct stat st {};
    if (stat(at.c_str(), &st) != 0) return errno_text("stat " + at);
    if ((st.st_mode & S_IXOTH) == 0)
      if (std::string failure = lay_open(at, entries_of(at)); !failure.empty()) return failure;
    if (end == std::string::npos) return "";
  }
}

std::string open_tree_to_all_accounts() {
  for (const char* tree : {VOLPROBE_SOURCE_DIR, VOLPROBE_BUILD_DIR}) {
    char* real = realpath(tree, nullptr);
    if (real == nullptr) return errno_text(std::string("realpath ") + tree);
    const std::string dir = real;
    std::free(real);
    if (std::string failure = open_to_all_accounts(dir); !failure.empty())
      return "cannot open " + dir + " to other accounts: " + failure;
  }
  return "";
}

}  // namespace volprobe::test
