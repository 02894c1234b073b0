// SPDX-License-Identifier: GPL-3.0-or-later
#include "extraopts/idpriv.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "extraopts/config_file.h"
#include "extraopts/test_util.h"
#include "support/run.h"

namespace volprobe {
namespace {

using test::temp_dir;

TEST(Idpriv, RestoreWithoutDropAborts) {
  EXPECT_EXIT(idpriv_temp_restore(), testing::KilledBySignal(SIGABRT), "");
}

// With equal real and effective identities no drop happens, so a restore
// afterwards finds no privileged identities and aborts.
TEST(Idpriv, EqualIdentitiesChangeNothing) {
  temp_dir dir;
  test::write_file(dir / "p.ini", "[volprobe]\nw=1\n");
  std::string locator = "@" + dir / "p.ini";
  EXPECT_EXIT(
      {
        get_defaults(locator.c_str(), "volprobe", {});
        idpriv_temp_restore();
      },
      testing::KilledBySignal(SIGABRT), "");
}

// Two existing unprivileged accounts: the owner of the set-id program and
// the user who runs it.
struct accounts {
  uid_t owner_uid, caller_uid;
  gid_t owner_gid, caller_gid;
};

class Privileged : public testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to install set-id programs and switch users";
    // getpwnam reuses one record, so each is copied at once.
    const passwd* owner = getpwnam("daemon");
    if (owner == nullptr) GTEST_SKIP() << "needs the system user daemon";
    ids.owner_uid = owner->pw_uid;
    ids.owner_gid = owner->pw_gid;
    const passwd* caller = getpwnam("nobody");
    if (caller == nullptr) GTEST_SKIP() << "needs the system user nobody";
    ids.caller_uid = caller->pw_uid;
    ids.caller_gid = caller->pw_gid;
    if (ids.owner_gid == ids.caller_gid) GTEST_SKIP() << "daemon and nobody share a group";
    if (prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) == 1)
      GTEST_SKIP() << "no_new_privs is set, set-id bits are ignored";
    struct statvfs fs;
    if (statvfs(dir.path().c_str(), &fs) != 0 || (fs.f_flag & ST_NOSUID))
      GTEST_SKIP() << dir.path() << " is on a nosuid filesystem";
  }

  // A config file with one option, owned as given.
  std::string config(const std::string& name, uid_t uid, gid_t gid, mode_t mode,
                     const std::string& option) {
    std::string path = dir / name;
    test::write_file(path, "[volprobe]\n" + option + "\n");
    if (chown(path.c_str(), uid, gid) != 0 || chmod(path.c_str(), mode) != 0) ADD_FAILURE();
    return path;
  }

  // A copy of the probe program, owned as given, with the set-id mode bits.
  std::string install_probe(uid_t uid, gid_t gid, mode_t mode) {
    std::string path = dir / "probe";
    std::filesystem::copy_file(EXTRAOPTS_PROBE, path);
    if (chown(path.c_str(), uid, gid) != 0 || chmod(path.c_str(), mode) != 0) ADD_FAILURE();
    return path;
  }

  // Runs `program locator` as the caller; its exit status and standard output.
  std::pair<int, std::string> run_as_caller(const std::string& program,
                                            const std::string& locator) {
    const test::run_result r = test::run_in_child([&] {
      if (setgroups(0, nullptr) != 0 ||
          setresgid(ids.caller_gid, ids.caller_gid, ids.caller_gid) != 0 ||
          setresuid(ids.caller_uid, ids.caller_uid, ids.caller_uid) != 0)
        return 126;
      execl(program.c_str(), program.c_str(), locator.c_str(), static_cast<char*>(nullptr));
      return 127;
    });
    return {r.exit_status >= 0 ? r.exit_status : 128 + r.signal, r.out};
  }

  std::string ids_line(const char* when, uid_t euid, gid_t egid) {
    return std::string(when) + " euid=" + std::to_string(euid) + " egid=" + std::to_string(egid) +
           "\n";
  }

  temp_dir dir;
  accounts ids{};
};

// In a child that looks like a set-user-id and set-group-id start, the drop
// makes the real identities effective and keeps the privileged ones saved.
// Whether the identities read back are exactly these.
bool ids_are(uid_t ruid, uid_t euid, uid_t suid, gid_t rgid, gid_t egid, gid_t sgid) {
  uid_t r, e, s;
  gid_t rg, eg, sg;
  return getresuid(&r, &e, &s) == 0 && getresgid(&rg, &eg, &sg) == 0 && r == ruid &&
         e == euid && s == suid && rg == rgid && eg == egid && sg == sgid;
}

// Makes this process look like a set-user-id and set-group-id start, then
// drops and restores; true when every step gave the expected identities.
bool drop_and_restore(const accounts& ids) {
  uid_t caller = ids.caller_uid, owner = ids.owner_uid;
  gid_t caller_g = ids.caller_gid, owner_g = ids.owner_gid;
  return setgroups(0, nullptr) == 0 && setresgid(caller_g, owner_g, owner_g) == 0 &&
         setresuid(caller, owner, owner) == 0 && idpriv_temp_drop() == 0 &&
         ids_are(caller, caller, owner, caller_g, caller_g, owner_g) &&
         idpriv_temp_drop() == 0 &&  // a second drop keeps the first identities
         ids_are(caller, caller, owner, caller_g, caller_g, owner_g) &&
         idpriv_temp_restore() == 0 && ids_are(caller, owner, owner, caller_g, owner_g, owner_g);
}

// The drop makes the real identities effective and keeps the privileged
// ones saved; the restore raises them again.
TEST_F(Privileged, DropAndRestoreSwapEffectiveIdentities) {
  EXPECT_EXIT(_exit(drop_and_restore(ids) ? 0 : 1), testing::ExitedWithCode(0), "");
}

TEST_F(Privileged, SetUserIdReadsWithRealUserRights) {
  std::string probe = install_probe(ids.owner_uid, ids.owner_gid, 04755);
  std::string owners = config("owners.ini", ids.owner_uid, ids.owner_gid, 0600, "w=1");
  std::string callers = config("callers.ini", ids.caller_uid, ids.caller_gid, 0600, "c=2");
  std::string before = ids_line("before", ids.owner_uid, ids.caller_gid);

  auto [status, out] = run_as_caller(probe, "@" + callers);
  if (out.rfind(before, 0) != 0) GTEST_SKIP() << "set-user-id bit not honoured: " << out;
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, before + "-c=2\n" + ids_line("after", ids.owner_uid, ids.caller_gid));

  std::tie(status, out) = run_as_caller(probe, "@" + owners);
  EXPECT_EQ(status, 3);
  EXPECT_EQ(out, before + "Can't read config file. Permission denied\n");
}

TEST_F(Privileged, SetGroupIdReadsWithRealGroupRights) {
  std::string probe = install_probe(0, ids.owner_gid, 02755);
  std::string group_only = config("group.ini", 0, ids.owner_gid, 0040, "w=1");
  std::string callers = config("callers.ini", ids.caller_uid, ids.caller_gid, 0600, "c=2");
  std::string before = ids_line("before", ids.caller_uid, ids.owner_gid);

  auto [status, out] = run_as_caller(probe, "@" + callers);
  if (out.rfind(before, 0) != 0) GTEST_SKIP() << "set-group-id bit not honoured: " << out;
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, before + "-c=2\n" + ids_line("after", ids.caller_uid, ids.owner_gid));

  std::tie(status, out) = run_as_caller(probe, "@" + group_only);
  EXPECT_EQ(status, 3);
  EXPECT_EQ(out, before + "Can't read config file. Permission denied\n");
}

}  // namespace
}  // namespace volprobe
