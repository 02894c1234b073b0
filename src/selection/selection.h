// SPDX-License-Identifier: GPL-3.0-or-later
// Selection: the path list built from the selecting steps of the command
// line, in the order typed, against the mount table. The records take the
// thresholds and group in force, are seeded from the mount table when no
// step selects, and are resolved to their mount entries. This is the one
// place that has a -p probed (by the check's prober), refreshes the table
// and resolves; a probe comes first, as it can mount an automount.
#pragma once

#include <regex.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "runtime/status_messages.h"
#include "selection/best_match.h"
#include "selection/mount_inventory.h"
#include "selection/name_list.h"
#include "selection/path_list.h"
#include "selection/thresholds.h"
#include "selection/type_list.h"

namespace volprobe {

// What the whole command line filters by, wherever the options stand.
struct selection_filters {
  bool local_only = false;       // -l
  bool stat_remote_fs = false;   // -L: remote filesystems are probed
  bool skip_fake_fs = false;     // --skip-fake-fs: seeding leaves them out
  // --ignore-missing: a -p path that is not there and an expression that
  // matches nothing select nothing instead of ending the run.
  bool ignore_missing = false;
  // --predict: its horizons judge what is selected, as a threshold would.
  bool predicting = false;
  name_list exclude_device_list;  // -x
  type_list include_type_list;    // -N
  type_list exclude_type_list;    // -X
};

// One selecting step of the command line, in its place.
struct selection_step {
  enum class kind : std::uint8_t {
    threshold,     // the threshold text `text` that `option` gave
    path,          // -p `text`
    match,         // -r, -R, -A: the entries `text` matches (with `regex_flags`)
    ignore,        // -i, -I: the records whose entry `text` matches
    group,         // -g `text`
    exact_match,   // -E
    clear,         // -C
    positional,    // the path `text` among the positional arguments
    misplaced,     // option `text` after positional argument `after`
  };
  kind what = kind::clear;
  std::string text;
  int regex_flags = 0;
  threshold_option option = threshold_option::warning;
  std::string after;
  // Three or more -v stood before the step on the command line: its
  // diagnostic lines (matching, ignoring, the -p probe's stat) are printed.
  bool traced = false;

  friend bool operator==(const selection_step&, const selection_step&) = default;
};

// What selects: the path list and the settings its records take, filled by
// the selecting steps and read-only once the list is complete.
struct selection_rules : selection_filters {
  bool exact_match = false;      // -E: a name is a mount point, not a prefix
  bool paths_selected = false;   // an option of the current set selected
  group_name group;              // the -g in force, null for none
  threshold_texts texts;         // the threshold texts in force
  // The thresholds `texts` gave when a record last took them; records
  // selected under the same texts share them.
  std::shared_ptr<const threshold_set> last_limits;

  path_list paths;
  std::vector<missing_selection> missing;  // under --ignore-missing, in order
};

// A -p path and the filesystem that holds it before any path is probed
// (null when none holds it).
struct probe_target {
  std::string_view name;
  const mount_entry* filesystem;
};

// The check's probe of a -p path, which selection asks for before it
// resolves the record, in command-line order.
class path_prober {
 public:
  virtual ~path_prober() = default;
  // Told once, before the first step: every -p path of the steps in order,
  // so that the prober may begin to ask them all at once.
  virtual void ahead(std::span<const probe_target> targets) { static_cast<void>(targets); }
  // Probes the record of -p `path`, whose filesystem before it is resolved
  // is `filesystem` (null when none holds it), printing its stat lines under
  // `trace`: returns the errno to report in its place, 0 for none; ends the
  // run itself where a failure ends it.
  virtual int probe(const path_parameter& path, const mount_entry* filesystem, bool trace) = 0;
};

// The -p probes whose failure the run reports in their record's place,
// beside the list: the last probe of each record, in probe order.
class probe_failures {
 public:
  // Notes the outcome of a probe of `record`: `error`, 0 for none.
  void note(const path_parameter& record, int error);
  // Forgets `record`, which leaves the list.
  void forget(const path_parameter& record);
  // The errno of the failed probe of `record`, 0 for none.
  int error_of(const path_parameter& record) const;

 private:
  std::unordered_map<const path_parameter*, int> failures_;
};

// Builds `r.paths` from `steps`, in order, against `mounts`, with `prober`
// probing each -p; the filters of `r` are set. Ends the run UNKNOWN on a
// step it refuses. A step's diagnostic lines print when it is `traced`.
// Returns the failed probes to report.
probe_failures take_selection_steps(selection_rules& r, std::span<const selection_step> steps,
                                    mount_inventory& mounts, path_prober& prober);

// Completes the list the steps built for the run: seeded when no step
// selected, every record resolved; ends the run CRITICAL naming a record
// that resolves to no entry (under --ignore-missing such a record leaves
// the list as missing).
void complete_path_list(selection_rules& r, mount_inventory& mounts);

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

// Regular-expression flags of -r/-i and of -R/-I/-A.
inline constexpr int regex_flags = REG_EXTENDED | REG_NOSUB;
inline constexpr int regex_flags_icase = REG_EXTENDED | REG_ICASE | REG_NOSUB;


}  // namespace volprobe
