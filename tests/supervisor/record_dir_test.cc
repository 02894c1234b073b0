// SPDX-License-Identifier: GPL-3.0-or-later
// The places an account keeps its record of blocked queries in, as root and
// as a service account with no login session (nobody), in a mount namespace
// with a /run and /tmp of its own: the first safe place is taken, one that
// another user took first is passed over, and a run that keeps no record
// says why with -v, and only then.
#include "supervisor/record_dir.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/run.h"
#include "support/sandbox.h"
#include "support/setup_dirs.h"

namespace volprobe::test {
namespace {

using supervisor::open_record_dir;
using supervisor::record_dir_found;

constexpr uid_t nobody = 65534;


// A directory of nobody's that a symbolic link leads to, which would pass
// for a record directory if the link were followed.
void make_link(const char* path) {
  make_dir("/run/elsewhere", 0700, nobody);
  if (symlink("/run/elsewhere", path) != 0) setup_failed("symlink", path);
}

// Enters a namespace with a fresh /run (0755) and /tmp (1777); empty, or
// why it cannot.
std::string private_run_and_tmp() {
  if (geteuid() != 0) return "the accounts' places need root to set up";
  if (std::string reason = enter_private_mount_namespace(); !reason.empty()) return reason;
  if (mount("volprobe-places", "/run", "tmpfs", 0, "size=4m") != 0 || chmod("/run", 0755) != 0)
    return std::string("cannot mount a tmpfs on /run: ") + std::strerror(errno);
  return mount_private_tmp(VOLPROBE_BINARY);
}

// Becomes `uid` (its group the same number) for good but for the saved
// user ID, so that root can look again afterwards.
bool become(uid_t uid) {
  return uid == 0 || (setgroups(0, nullptr) == 0 && setresgid(uid, uid, 0) == 0 &&
                      setresuid(uid, uid, 0) == 0);
}

// What `look` says, run in a child with a private /run and /tmp, set up by
// `setup`, with XDG_RUNTIME_DIR `xdg` (unset when null), as account `uid`;
// "skip: " and the reason when the machine cannot.
std::string as_account(uid_t uid, void (*setup)(), const char* xdg,
                       const std::function<std::string()>& look) {
  const run_result r = run_in_child([&] {
    std::string said = private_run_and_tmp();
    if (!said.empty()) {
      said = "skip: " + said;
    } else {
      setup();
      xdg ? setenv("XDG_RUNTIME_DIR", xdg, 1) : unsetenv("XDG_RUNTIME_DIR");
      if (!become(uid)) _exit(3);
      said = look();
    }
    return std::fputs(said.c_str(), stdout) >= 0 ? 0 : 4;
  });
  return r.exit_status == 0 ? r.out : "child failed: " + r.out;
}

// The directory account `uid` gets, in a child set up by `setup`, with
// XDG_RUNTIME_DIR `xdg` (unset when null): its path, "mode/owner wrong" when
// it is not the account's 0700 (root's 0755, which others read), or "none: "
// and the places refused. What
// nobody's directory behind /run/elsewhere holds is added, when anything.
// Starts with "skip: " when the machine cannot.
std::string chosen_dir(uid_t uid, void (*setup)(), const char* xdg) {
  return as_account(uid, setup, xdg, [uid] {
    std::string said;
    record_dir_found found;
    int fd = open_record_dir(uid, &found);
    char path[256] = {};
    struct stat st;
    if (fd < 0) {
      said = "none: " + supervisor::describe(found.refused);
    } else if (readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path,
                        sizeof path - 1) <= 0 ||
               fstat(fd, &st) != 0 || st.st_uid != uid ||
               (st.st_mode & 07777) != (uid == 0 ? 0755 : 0700)) {
      said = std::string(path) + " mode/owner wrong";
    } else {
      said = path;
      if (found.path != said) said += " but found names " + found.path;
    }
    if (DIR* d = opendir("/run/elsewhere")) {
      while (const dirent* e = readdir(d))
        if (e->d_name[0] != '.') said += std::string(" elsewhere holds ") + e->d_name;
      closedir(d);
    }
    return said;
  });
}

void nothing() {}
void session_dir() { make_dir("/run/xdg", 0700, nobody); }
void users_dir() { make_dir("/run/volprobe-users", 01777); }

struct place_case {
  const char* name;
  uid_t uid;
  void (*setup)();
  const char* xdg;
  const char* chosen;
};

// Each case in a child of its own; the test is skipped when the machine
// cannot set them up.
template <std::size_t n>
void expect_chosen(const place_case (&cases)[n]) {
  for (const place_case& c : cases) {
    const std::string got = chosen_dir(c.uid, c.setup, c.xdg);
    if (got.rfind("skip: ", 0) == 0) GTEST_SKIP() << got.substr(6);
    EXPECT_EQ(got, c.chosen) << c.name;
  }
}

TEST(RecordPlaces, FirstSafePlaceIsTaken) {
  const place_case cases[] = {
      {"root", 0, users_dir, "/run/xdg", "/run/volprobe-root"},
      {"session directory", nobody, [] { session_dir(), users_dir(); }, "/run/xdg",
       "/run/xdg/volprobe"},
      {"session directory open to others", nobody,
       [] { session_dir(), chmod("/run/xdg", 0755), users_dir(); }, "/run/xdg",
       "/run/volprobe-users/65534"},
      {"session directory of another", nobody,
       [] { make_dir("/run/xdg", 0700, 1), users_dir(); }, "/run/xdg",
       "/run/volprobe-users/65534"},
      {"relative session directory", nobody, users_dir, "run/xdg", "/run/volprobe-users/65534"},
      {"login session", nobody,
       [] {
         make_dir("/run/user", 0755);
         make_dir("/run/user/65534", 0700, nobody);
         users_dir();
       },
       nullptr, "/run/user/65534/volprobe"},
      {"service account", nobody, users_dir, nullptr, "/run/volprobe-users/65534"},
      {"nothing provided", nobody, nothing, nullptr, "/tmp/volprobe-65534"},
  };
  expect_chosen(cases);
}

TEST(RecordPlaces, PlaceTakenByAnotherIsPassedOver) {
  const place_case cases[] = {
      {"made by another", nobody,
       [] { users_dir(), make_dir("/run/volprobe-users/65534", 0700); }, nullptr,
       "/tmp/volprobe-65534"},
      {"open to all", nobody,
       [] { users_dir(), make_dir("/run/volprobe-users/65534", 0777, nobody); }, nullptr,
       "/tmp/volprobe-65534"},
      {"symbolic link", nobody, [] { users_dir(), make_link("/run/volprobe-users/65534"); },
       nullptr, "/tmp/volprobe-65534"},
      {"volprobe in the session directory a link", nobody,
       [] { session_dir(), make_link("/run/xdg/volprobe"); }, "/run/xdg",
       "/tmp/volprobe-65534"},
      {"shared directory not sticky", nobody, [] { make_dir("/run/volprobe-users", 0777); },
       nullptr, "/tmp/volprobe-65534"},
      {"shared directory of another", nobody, [] { make_dir("/run/volprobe-users", 01777, 1); },
       nullptr, "/tmp/volprobe-65534"},
      {"every place taken", nobody,
       [] {
         make_dir("/run/volprobe-users", 0777);
         make_link("/tmp/volprobe-65534");
       },
       "/run/xdg",
       "none: /run/xdg: No such file or directory; /run/user: No such file or directory; "
       "/run/volprobe-users: writable by others without the sticky bit; "
       "/tmp/volprobe-65534: a symbolic link"},
      {"root's place taken", 0, [] { make_dir("/run/volprobe-root", 0700, nobody); }, nullptr,
       "none: /run/volprobe-root: owned by another user"},
  };
  expect_chosen(cases);
}

// The record directories account `uid` reads besides its own, in a child
// set up by `setup` with XDG_RUNTIME_DIR `xdg` (unset when null): their
// paths, each followed by a space, then "own " and the own one's.
std::string other_dirs(uid_t uid, void (*setup)(), const char* xdg) {
  return as_account(uid, setup, xdg, [uid] {
    std::string said;
    record_dir_found found;
    const int own = open_record_dir(uid, &found);
    for (int fd : supervisor::open_other_record_dirs(uid, found.path, 8)) {
      char path[256] = {};
      if (readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path - 1) > 0)
        said += std::string(path) + " ";
      close(fd);
    }
    return said + "own " + (own >= 0 ? found.path : std::string("none"));
  });
}

// Every place of the account: its session directory, the service
// accounts' place and /tmp, each holding its directory, and root's.
void every_place() {
  session_dir();
  users_dir();
  make_dir("/run/volprobe-users/65534", 0700, nobody);
  make_dir("/tmp/volprobe-65534", 0700, nobody);
  make_dir("/run/volprobe-root", 0755);
}

TEST(RecordPlaces, OtherSafePlacesAndRootsAreRead) {
  struct others_case {
    const char* name;
    uid_t uid;
    void (*setup)();
    const char* xdg;
    const char* read;
  };
  const others_case cases[] = {
      {"every place", nobody, every_place, "/run/xdg",
       "/run/volprobe-users/65534 /tmp/volprobe-65534 /run/volprobe-root own /run/xdg/volprobe"},
      {"the session gone", nobody, every_place, nullptr,
       "/tmp/volprobe-65534 /run/volprobe-root own /run/volprobe-users/65534"},
      {"none made to be read", nobody, users_dir, "/run/xdg",
       "own /run/volprobe-users/65534"},
      {"places taken by another", nobody,
       [] {
         every_place();
         chown("/tmp/volprobe-65534", 1, 1);
         chmod("/run/volprobe-root", 0777);
       },
       "/run/xdg", "/run/volprobe-users/65534 own /run/xdg/volprobe"},
      {"root reads no other account's", 0, every_place, "/run/xdg", "own /run/volprobe-root"},
  };
  for (const others_case& c : cases) {
    const std::string got = other_dirs(c.uid, c.setup, c.xdg);
    if (got.rfind("skip: ", 0) == 0) GTEST_SKIP() << got.substr(6);
    EXPECT_EQ(got, c.read) << c.name;
  }
}

// The built program as nobody, every place taken: with -v it says once why
// it keeps no record, before the status line; without, only the status line.
TEST(RecordPlaces, RunSaysWhyItKeepsNoRecord) {
  if (std::string reason = private_run_and_tmp(); !reason.empty()) GTEST_SKIP() << reason;
  make_dir("/tmp/volprobe-65534", 0700);
  make_dir("/tmp/fs", 0755);
  ASSERT_EQ(mount("probe", "/tmp/fs", "tmpfs", 0, "size=100m,nr_inodes=1000"), 0)
      << std::strerror(errno);
  VOLPROBE_REQUIRE_SYSTEM_TABLE("/tmp/fs");
  const std::vector<std::string> args = {"-w", "10%", "-c", "5%", "-p", "/tmp/fs"};
  run_options options;
  options.env = {"XDG_RUNTIME_DIR="};
  ASSERT_TRUE(become(nobody)) << std::strerror(errno);
  std::vector<std::string> verbose_args = args;
  verbose_args.insert(verbose_args.begin(), "-v");
  const run_result verbose = run_volprobe(verbose_args, options);
  const run_result quiet = run_volprobe(args, options);
  ASSERT_EQ(setresuid(0, 0, 0), 0);
  const std::string status =
      "DISK OK - free space: /tmp/fs 100 MiB (100.00% inode=100%);| /tmp/fs=0MiB;90;95;0;100\n";
  EXPECT_EQ(verbose.out,
            "volprobe keeps no record of blocked queries: no safe runtime directory "
            "(/run/user: No such file or directory; /run/volprobe-users: No such file or "
            "directory; /tmp/volprobe-65534: owned by another user)\n" +
                status)
      << verbose;
  EXPECT_EQ(quiet.out, status) << quiet;
  EXPECT_EQ(quiet.exit_status, 0) << quiet;
}

}  // namespace
}  // namespace volprobe::test
