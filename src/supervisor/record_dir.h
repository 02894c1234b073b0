// SPDX-License-Identifier: GPL-3.0-or-later
// Where an account keeps its record of blocked queries (record.h).
//
// The record must be the account's own: another local user who could read
// it would learn what the account queries, one who could write or replace
// it would make the account's runs skip a filesystem or report a wrong one.
// So the directory is owned by the account and open to no one else, and
// every step to it is opened from its parent without following a symbolic
// link. Root keeps it in /run/volprobe-root, which every account may read
// (not write): the others honour what root's runs are stuck on, root
// honours no other account's. (Builds before root's record was shared kept
// it, closed to others, in /run/volprobe, which is left to them.) Other accounts write in the first place that is safe:
//   $XDG_RUNTIME_DIR/volprobe  the session's own runtime directory;
//   /run/user/UID/volprobe     the same, where the environment does not say;
//   /run/volprobe-users/UID    for service accounts with no session (the
//                              package makes the parent, 1777 root);
//   /tmp/volprobe-UID          where nothing else is there.
// A place another user has taken first (a directory of theirs, a symbolic
// link, one open to others) only costs the account that place. As a session
// directory comes and goes, the first safe place changes: so a run also
// looks at the account's other safe places that are there, and at root's,
// before it asks a filesystem (open_other_record_dirs). Internal to
// src/supervisor.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace volprobe::supervisor {

// A place the record directory was not had in: its path, and the errno of
// the step that failed, or else the rule it breaks (an untranslated text).
struct place_refused {
  std::string path;
  int error = 0;
  const char* rule = nullptr;
};

// What open_record_dir found: the path of the directory it opened, or else
// every place it tried and why it was refused.
struct record_dir_found {
  std::string path;
  std::vector<place_refused> refused;
};

// The record directory of account `euid`, open O_RDONLY: the first safe
// place, made (0700) when missing and the caller is `euid`. -1 when none can
// be had. `found`, when given, says which place, or why none.
int open_record_dir(uid_t euid, record_dir_found* found = nullptr);

// The record directories that a run of account `euid` looks at besides its
// own, at `own_path`: every other safe place of the account that is there
// (none is made), and for an account other than root, root's. Each open
// O_RDONLY; at most `most` of them.
std::vector<int> open_other_record_dirs(uid_t euid, const std::string& own_path,
                                        std::size_t most);

// The same rules for other directories of the account's (the history of
// --predict keeps to them): `name`, made when missing, in `base`/`below`,
// where `base` is absolute and it and each directory of `below` belong to
// `euid` and are writable by no one else (open_owned_dir), or in the
// directory `dir` that all accounts share, root's and sticky
// (open_shared_dir). Each open O_RDONLY, or -1 with `found` saying why.
int open_owned_dir(uid_t euid, const std::string& base, const std::string& below,
                   const std::string& name, record_dir_found* found = nullptr);
int open_shared_dir(uid_t euid, const std::string& dir, const std::string& name,
                    record_dir_found* found = nullptr);

// The places refused as one text in the current locale: "PATH: WHY; ...".
std::string describe(const std::vector<place_refused>& refused);

}  // namespace volprobe::supervisor
