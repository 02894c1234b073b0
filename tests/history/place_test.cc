// SPDX-License-Identifier: GPL-3.0-or-later
// Where an account keeps its histories, as root and as a service account
// with no login session (nobody), in a mount namespace with a /run, /tmp,
// /var/lib and /home of its own: the first safe place is taken, one that
// another user took first is passed over, and the record directory, which
// the boot takes with it, only when nothing else is left.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "history/store.h"
#include "support/run.h"
#include "support/sandbox.h"
#include "support/setup_dirs.h"

namespace volprobe::history {
namespace {

constexpr uid_t nobody = 65534;

using test::make_dir;
using test::setup_failed;

// /var/lib/volprobe-users as the package makes it.
void users_dir() { make_dir("/var/lib/volprobe-users", 01777); }
// nobody's home with its state directory.
void home() {
  make_dir("/home/nb", 0755, nobody);
  make_dir("/home/nb/.local", 0755, nobody);
  make_dir("/home/nb/.local/state", 0700, nobody);
}

// Fresh tmpfs mounts on each place's parent; empty, or why not.
std::string private_places() {
  if (geteuid() != 0) return "the accounts' places need root to set up";
  if (std::string reason = test::enter_private_mount_namespace(); !reason.empty()) return reason;
  for (const char* dir : {"/run", "/var/lib", "/home"})
    if (mount("volprobe-places", dir, "tmpfs", 0, "size=4m,mode=0755") != 0)
      return std::string("cannot mount a tmpfs on ") + dir + ": " + std::strerror(errno);
  return test::mount_private_tmp(VOLPROBE_BINARY);
}

struct place_case {
  const char* name;
  uid_t uid;
  void (*setup)();
  const char* state_home;  // XDG_STATE_HOME, unset when null
  const char* home;        // HOME
  const char* chosen;
};

// The place account `uid` gets, in a child set up as `c` says: its path,
// " (lost at reboot)" for the record directory, and what was refused
// before it; "mode/owner wrong" when it is not the account's and closed.
std::string chosen_place(const place_case& c) {
  const test::run_result r = test::run_in_child([&] {
    std::string said = private_places();
    if (!said.empty()) {
      said = "skip: " + said;
    } else {
      c.setup();
      c.state_home ? setenv("XDG_STATE_HOME", c.state_home, 1) : unsetenv("XDG_STATE_HOME");
      setenv("HOME", c.home, 1);
      unsetenv("XDG_RUNTIME_DIR");
      if (c.uid != 0 && (setgroups(0, nullptr) != 0 || setresgid(c.uid, c.uid, 0) != 0 ||
                         setresuid(c.uid, c.uid, 0) != 0))
        return 3;
      const place p = open_place(c.uid);
      struct stat st;
      if (p.fd < 0) {
        said = "none: " + p.refused;
      } else if (fstat(p.fd, &st) != 0 || st.st_uid != c.uid ||
                 // root's record directory is readable by all (its files are not)
                 (st.st_mode & (p.lost_at_reboot && c.uid == 0 ? 022 : 077)) != 0) {
        said = p.path + " mode/owner wrong";
      } else {
        said = p.path;
        if (p.lost_at_reboot) said += " (lost at reboot) after " + p.refused;
      }
    }
    return std::fputs(said.c_str(), stdout) >= 0 ? 0 : 4;
  });
  return r.exit_status == 0 ? r.out : "child failed: " + r.out;
}

template <std::size_t n>
void expect_chosen(const place_case (&cases)[n]) {
  for (const place_case& c : cases) {
    const std::string got = chosen_place(c);
    if (got.rfind("skip: ", 0) == 0) GTEST_SKIP() << got.substr(6);
    EXPECT_EQ(got, c.chosen) << c.name;
  }
}

TEST(HistoryPlaces, FirstSafePlaceIsTaken) {
  const place_case cases[] = {
      {"root", 0, users_dir, nullptr, "/root", "/var/lib/volprobe"},
      {"state home", nobody, [] { make_dir("/home/st", 0700, nobody), users_dir(); },
       "/home/st", "/nonexistent", "/home/st/volprobe"},
      {"home", nobody, [] { home(), users_dir(); }, nullptr, "/home/nb",
       "/home/nb/.local/state/volprobe"},
      {"service account", nobody, users_dir, nullptr, "/nonexistent",
       "/var/lib/volprobe-users/65534"},
      {"nothing provided", nobody, [] {}, nullptr, "/nonexistent",
       "/tmp/volprobe-65534 (lost at reboot) after /nonexistent: No such file or directory; "
       "/var/lib/volprobe-users: No such file or directory"},
  };
  expect_chosen(cases);
}

TEST(HistoryPlaces, PlaceTakenByAnotherIsPassedOver) {
  const place_case cases[] = {
      {"state home of another", nobody, [] { make_dir("/home/st", 0700, 1), users_dir(); },
       "/home/st", "/nonexistent", "/var/lib/volprobe-users/65534"},
      {"state home a link", nobody,
       [] {
         home();
         if (symlink("/home/nb/.local/state", "/home/st") != 0) setup_failed("symlink", "/home/st");
         users_dir();
       },
       "/home/st", "/home/nb", "/home/nb/.local/state/volprobe"},
      {"home of another", nobody,
       [] { home(), chown("/home/nb", 1, 1), users_dir(); }, nullptr, "/home/nb",
       "/var/lib/volprobe-users/65534"},
      {"state directory writable by others", nobody,
       [] { home(), chmod("/home/nb/.local", 0777), users_dir(); }, nullptr, "/home/nb",
       "/var/lib/volprobe-users/65534"},
      {"open to all", nobody,
       [] { users_dir(), make_dir("/var/lib/volprobe-users/65534", 0777, nobody); }, nullptr,
       "/nonexistent",
       "/tmp/volprobe-65534 (lost at reboot) after /nonexistent: No such file or directory; "
       "/var/lib/volprobe-users/65534: open to other users"},
      {"made by another", nobody,
       [] { users_dir(), make_dir("/var/lib/volprobe-users/65534", 0700); }, nullptr,
       "/nonexistent",
       "/tmp/volprobe-65534 (lost at reboot) after /nonexistent: No such file or directory; "
       "/var/lib/volprobe-users/65534: owned by another user"},
      {"root's place taken", 0,
       [] { make_dir("/var/lib/volprobe", 0700, nobody); }, nullptr, "/root",
       "/run/volprobe-root (lost at reboot) after /var/lib/volprobe: owned by another user"},
  };
  expect_chosen(cases);
}

}  // namespace
}  // namespace volprobe::history
