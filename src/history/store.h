// SPDX-License-Identifier: GPL-3.0-or-later
// Where and how the histories are kept on disk (the format: bucket_file.h).
//
// A history tells how fast a filesystem fills, so it must outlive the boot
// and stay the account's own: another user who could write it would make
// the account's runs predict a filesystem full, or never. Its directory
// follows the rules of the record's (supervisor/record_dir.h: the
// account's, closed to others, reached through no symbolic link, a place
// taken by another user passed over), in the first safe place of:
//   root:    /var/lib/volprobe (the package makes it);
//   others:  $XDG_STATE_HOME/volprobe, $HOME/.local/state/volprobe (where
//            the home and the directories below it are the account's),
//            /var/lib/volprobe-users/UID (for service accounts; the package
//            makes the parent, 1777 root);
//   failing those, the account's record directory, in /run or /tmp, which
//   the history does not outlive.
// A place on a filesystem that may never answer (a network one, or one a
// process serves through FUSE, or an automount point) is passed over: the
// run reads and writes its histories itself, outside any query its
// supervisor could leave behind, so such a place would hold every run.
// Each filesystem has one file of constant size; a run writes one bucket of
// it in place, under a lock it waits for only a bounded time, and never a
// byte past the file's size, so that neither a file-size limit nor a full
// disk can end the run: either costs the run its history.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fsinfo/fsinfo.h"
#include "history/history.h"
#include "supervisor/protocol.h"

namespace volprobe::history {

// The account's history directory as found.
struct place {
  int fd = -1;                  // open O_RDONLY; -1 when none could be had
  std::string path;             // where it is
  bool lost_at_reboot = false;  // the record directory, kept in memory
  std::string refused;          // the places passed over and why, translated
};

// The mount entry that holds a path as the mount table shows it (null when
// none does), which open_place asks before it touches a place.
using place_filesystem = std::function<const mount_entry*(std::string_view path)>;

// Why a place on the filesystem of `entry` is passed over (untranslated), or
// null: a network filesystem, a FUSE one or an automount point.
const char* unsafe_place_filesystem(const mount_entry* entry);

// Finds (and makes where it may) the history directory of account `euid`,
// passing over the places whose filesystem, as `filesystem_of` gives it,
// may never answer.
place open_place(uid_t euid, const place_filesystem& filesystem_of = {});

// What became of one filesystem's history in a run.
struct added {
  // The buckets of the window after this run's sample, in time order; none
  // when the history could not be had (`why` says why, translated).
  std::optional<std::vector<bucket>> window;
  std::string why;
};

// Adds `s` to the history named `key` in the directory open as `dir` and
// reads the buckets of the `window_seconds` before s.time. A file that is
// not the account's plain file of that history (a symbolic link, another
// owner, another size or header) is replaced or mended in the directory,
// never written through; a damaged bucket is dropped alone; buckets after
// s.time's, left by a clock since set back, are removed. Waits for the
// file's lock at most until `deadline_ns` (CLOCK_MONOTONIC), and past it
// touches nothing. `earlier` is
// a bucket of the same history that the summary kept (summary.h): merged
// into the file first, whether it closed before s.time's or is its own.
added add_sample(int dir, std::string_view key, const sample& s, std::int64_t window_seconds,
                 std::int64_t deadline_ns, const std::optional<bucket>& earlier = std::nullopt);

// Removes from the directory open as `dir` the histories untouched for
// longer than their span before `now`; looks at most once a day.
void prune(int dir, std::int64_t now);

// The clock of the run's deadline, as its supervisor reads it.
using supervisor::monotonic_ns;

}  // namespace volprobe::history
