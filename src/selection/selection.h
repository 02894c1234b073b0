// SPDX-License-Identifier: GPL-3.0-or-later
// Selection: the rules that choose the filesystems to check and the path
// list they build. Option processing hands each selecting option to a
// routine here; the records take the thresholds and group in force, are
// seeded from the mount table when no option selects, and are resolved to
// their mount entries. The routines named mp_* keep the names this
// interface has long had.
#pragma once

#include <regex.h>

#include <memory>
#include <string_view>

#include "selection/best_match.h"
#include "selection/mount_inventory.h"
#include "selection/name_list.h"
#include "selection/path_list.h"
#include "selection/thresholds.h"

namespace volprobe {

// What selects: the path list and the settings its records take, filled by
// option processing and read-only once the list is complete.
struct selection_rules {
  bool exact_match = false;      // -E: a name is a mount point, not a prefix
  bool local_only = false;       // -l
  bool stat_remote_fs = false;   // -L: remote filesystems are probed
  bool skip_fake_fs = false;     // --skip-fake-fs: seeding leaves them out
  bool paths_selected = false;   // an option of the current set selected
  group_name group;              // the -g in force, null for none
  threshold_texts texts;         // the threshold texts in force
  // The thresholds `texts` gave when a record last took them; records
  // selected under the same texts share them.
  std::shared_ptr<const threshold_set> last_limits;

  path_list paths;
  name_list exclude_device_list;  // -x
  name_list include_type_list;    // -N
  name_list exclude_type_list;    // -X
};

// The thresholds the current texts give: the set built last when the texts
// are the same, else a new one. Ends the run on a rejected text.
std::shared_ptr<const threshold_set> current_limits(selection_rules& r);

// The record named `name`, found or appended, given the current group and
// thresholds (and `best_match` when one is given); returns its position.
path_list::iterator set_up_path(selection_rules& r, std::string_view name,
                                const mount_entry* best_match = nullptr);

// Makes every mount entry that passes the seeding rules a path; the entries
// it skips leave the table in force.
void seed_path_list(selection_rules& r, mount_inventory& mounts);

// -p: the record of `name` set up, not yet resolved. Ends the run UNKNOWN
// when no threshold is set.
path_list::iterator select_path(selection_rules& r, std::string_view name);

// The entry whose filesystem a probe of `name` asks before it is resolved:
// the mount point holding it as a path, else the longest prefix.
const mount_entry* probed_filesystem(mount_inventory& mounts, std::string_view name);

// Resolves the record at `it` against the table as it is now (read afresh
// unless unchanged); the current set has selected.
void resolve_selected(selection_rules& r, mount_inventory& mounts, path_list::iterator it);

// Regular-expression flags of -r/-i and of -R/-I/-A.
inline constexpr int regex_flags = REG_EXTENDED | REG_NOSUB;
inline constexpr int regex_flags_icase = REG_EXTENDED | REG_ICASE | REG_NOSUB;

// -r, -R and -A: a record for every mount entry whose device or mount point
// `expr` (compiled with `flags`) matches, each traced under `trace`. Ends the
// run UNKNOWN when no threshold is set, the expression does not compile or
// nothing matches.
void select_matching(selection_rules& r, mount_inventory& mounts, const char* expr, int flags,
                     bool trace);

// -i and -I: removes the resolved records whose entry `expr` matches, each
// traced under `trace`. Ends the run UNKNOWN when the set has not selected
// or the expression does not compile.
void ignore_matching(selection_rules& r, const char* expr, int flags, bool trace);

// -g and -E: end the run UNKNOWN with the translation of `msgid` when the
// set has selected.
void require_no_selection(const selection_rules& r, const char* msgid);

// -C: seeds the list first when the set has not selected, then starts a new
// set without thresholds or group.
void clear_option_set(selection_rules& r, const mount_inventory& mounts);

// A positional path: a record with the current thresholds, unresolved.
void select_positional(selection_rules& r, std::string name);

// Completes the list for the run: seeded when no option selected, every
// record resolved; ends the run CRITICAL naming a record that resolves to
// no entry.
void complete_path_list(selection_rules& r, mount_inventory& mounts);

}  // namespace volprobe
