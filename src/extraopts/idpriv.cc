// SPDX-License-Identifier: GPL-3.0-or-later
// Identity changes with read-back checks: a system that reports other
// identities than the ones just set is not to be trusted, so the process
// aborts instead of going on with unknown rights.
#include "extraopts/idpriv.h"

#include <unistd.h>

#include <cstdlib>

#include "supervisor/supervisor.h"

namespace volprobe {
namespace {

// The effective identities at the first drop; -1 until then.
uid_t privileged_uid = static_cast<uid_t>(-1);
gid_t privileged_gid = static_cast<gid_t>(-1);

// Aborts unless the user and group identities are exactly these.
void expect_ids(uid_t ruid, uid_t euid, uid_t suid, gid_t rgid, gid_t egid, gid_t sgid) {
  uid_t r, e, s;
  gid_t rg, eg, sg;
  if (getresuid(&r, &e, &s) != 0 || getresgid(&rg, &eg, &sg) != 0) std::abort();
  if (r != ruid || e != euid || s != suid) std::abort();
  if (rg != rgid || eg != egid || sg != sgid) std::abort();
}

// The result of an identity change; a change made clears the parent-death
// signal that ties the run to its supervisor, so it is set again.
int changed(int result) {
  if (result == 0) supervisor::identity_changed();
  return result;
}

}  // namespace

int idpriv_temp_drop() {
  uid_t uid = getuid();
  gid_t gid = getgid();
  if (privileged_uid == static_cast<uid_t>(-1)) privileged_uid = geteuid();
  if (privileged_gid == static_cast<gid_t>(-1)) privileged_gid = getegid();
  // Groups first: once the user is lowered, the group may no longer change.
  if (changed(setresgid(static_cast<gid_t>(-1), gid, privileged_gid)) != 0) return -1;
  if (changed(setresuid(static_cast<uid_t>(-1), uid, privileged_uid)) != 0) return -1;
  expect_ids(uid, uid, privileged_uid, gid, gid, privileged_gid);
  return 0;
}

int idpriv_temp_restore() {
  uid_t uid = getuid();
  gid_t gid = getgid();
  if (privileged_uid == static_cast<uid_t>(-1) || privileged_gid == static_cast<gid_t>(-1))
    std::abort();
  // Users first: the raised user may be what allows the group change.
  if (changed(setresuid(static_cast<uid_t>(-1), privileged_uid, static_cast<uid_t>(-1))) != 0)
    return -1;
  if (changed(setresgid(static_cast<gid_t>(-1), privileged_gid, static_cast<gid_t>(-1))) != 0)
    return -1;
  expect_ids(uid, privileged_uid, privileged_uid, gid, privileged_gid, privileged_gid);
  return 0;
}

}  // namespace volprobe
