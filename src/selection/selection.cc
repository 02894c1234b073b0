// SPDX-License-Identifier: GPL-3.0-or-later
// Building the path list from the selecting steps and the mount table.
#include "selection/selection.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "runtime/i18n.h"
#include "runtime/name_escape.h"
#include "runtime/option_values.h"
#include "runtime/status_messages.h"
#include "selection/filesystem_types.h"

namespace volprobe {

namespace {

// Gives `record` the current group, the thresholds `limits`, and
// `best_match` when one is given.
void take_settings(selection_rules& r, path_parameter& record, const mount_entry* best_match,
                   std::shared_ptr<const threshold_set> limits) {
  if (best_match) record.best_match = best_match;
  r.paths.settle(record, std::move(limits), r.group);
}

// The same with the thresholds in force.
void take_current_settings(selection_rules& r, path_parameter& record,
                           const mount_entry* best_match) {
  take_settings(r, record, best_match, current_limits(r));
}

// A compiled expression that is released with its owner; ends the run
// UNKNOWN when the expression does not compile.
struct compiled_regex {
  regex_t re;
  compiled_regex(const char* expr, int flags) {
    set_up_patterns();
    int rc = regcomp(&re, expr, flags);
    if (rc != 0) {
      char errbuf[8192];
      regerror(rc, &re, errbuf, sizeof errbuf);
      die_refused(N_("Could not compile regular expression"), errbuf);
    }
  }
  ~compiled_regex() { regfree(&re); }
  compiled_regex(const compiled_regex&) = delete;
  compiled_regex& operator=(const compiled_regex&) = delete;
};

}  // namespace

std::shared_ptr<const threshold_set> current_limits(selection_rules& r) {
  r.last_limits = thresholds_for(r.texts, std::move(r.last_limits));
  return r.last_limits;
}

namespace {

// Whether a record's name is copied or kept by the mount entry it names.
enum class name_source { copied, entry_kept };

// set_up_path, with the name copied or, for a mount entry's mount point,
// viewed.
path_list::iterator set_up(selection_rules& r, std::string_view name, name_source source,
                           const mount_entry* best_match) {
  path_list::iterator it = r.paths.find(name);
  if (it == r.paths.end()) {
    if (source == name_source::entry_kept) r.paths.add_kept(name);
    else r.paths.add(std::string(name));
    it = std::prev(r.paths.end());  // the new record is the last
  }
  take_current_settings(r, *it, best_match);
  return it;
}

// set_up_path for the mount point of `entry`.
void set_up_mount_point(selection_rules& r, const mount_entry& entry,
                        const mount_entry* best_match) {
  set_up(r, entry.mount_dir, name_source::entry_kept, best_match);
}

}  // namespace

path_list::iterator set_up_path(selection_rules& r, std::string_view name,
                                const mount_entry* best_match) {
  return set_up(r, name, name_source::copied, best_match);
}

void seed_path_list(selection_rules& r, mount_inventory& mounts) {
  auto skipped = [&](const mount_entry& e) {
    return left_out_of_seeding(e, r.skip_fake_fs, r.local_only);
  };
  mounts.leave_out(skipped);
  const mount_list& table = mounts.table();
  if (!r.paths.empty()) {
    for (const mount_entry* entry : table) set_up_mount_point(r, *entry, entry);
    return;
  }
  // Into an empty list, as set_up_path for each entry would: one record per
  // mount point, where its first entry stands, on its last entry. Found in
  // one pass through a flat table of first positions by mount point rather
  // than through the list's index by name, whose nodes would stay scattered
  // among the records after it is freed.
  std::vector<const mount_entry*> resolved(table.size(), nullptr);  // by first position
  {
    size_t slots = 16;
    while (slots < 2 * table.size()) slots *= 2;
    std::vector<uint32_t> first(slots, 0);  // a first position + 1; 0: empty
    const size_t mask = slots - 1;
    for (size_t i = 0; i < table.size(); ++i) {
      const std::string_view dir = table[i]->mount_dir;
      size_t slot = text_hash{}(dir) & mask;
      while (first[slot] != 0 && table[first[slot] - 1]->mount_dir != dir) slot = (slot + 1) & mask;
      if (first[slot] == 0) first[slot] = static_cast<uint32_t>(i + 1);
      resolved[first[slot] - 1] = table[i];
    }
  }
  r.paths.release_index();
  // The settings in force do not change meanwhile: their thresholds are
  // looked up for the first record and shared by the others.
  std::shared_ptr<const threshold_set> limits;
  for (size_t i = 0; i < table.size(); ++i) {
    if (!resolved[i]) continue;
    if (!limits) limits = current_limits(r);
    take_settings(r, r.paths.add_kept(table[i]->mount_dir), resolved[i], limits);
  }
}

void probe_failures::note(const path_parameter& record, int error) {
  if (error != 0) failures_.insert_or_assign(&record, error);
  else forget(record);
}

void probe_failures::forget(const path_parameter& record) { failures_.erase(&record); }

int probe_failures::error_of(const path_parameter& record) const {
  const auto found = failures_.find(&record);
  return found == failures_.end() ? 0 : found->second;
}

namespace {

// -p: the record of `name` set up, not yet resolved. Ends the run UNKNOWN
// when no threshold is set.
path_list::iterator select_path(selection_rules& r, std::string_view name) {
  if (r.texts.empty() && !r.predicting)
    die_refused(N_("Must set a threshold value before using -p\n"));
  return set_up_path(r, name);
}

// The entry whose filesystem a probe of `name` asks before it is resolved:
// the mount point holding it as a path, else the longest prefix.
const mount_entry* probed_filesystem(mount_inventory& mounts, std::string_view name) {
  // The filesystem that holds the name as a path (by the longest prefix for
  // a relative name, which no mount point holds).
  const mount_index& index = mounts.index();
  const mount_entry* holder = index.mount_point_holding(name);
  return holder ? holder : index.longest_prefix(name);
}

// Resolves the record at `it` against the table as it is now (read afresh
// unless unchanged); the current set has selected.
void resolve_selected(selection_rules& r, mount_inventory& mounts, path_list::iterator it) {
  mounts.refresh();
  resolve_records(r.paths, it, mounts.index(), r.exact_match);
  r.paths_selected = true;
}

// -r, -R and -A: a record for every mount entry whose device or mount point
// `expr` (compiled with `flags`) matches, each traced under `trace`. Ends the
// run UNKNOWN when no threshold is set, the expression does not compile or
// nothing matches.
void select_matching(selection_rules& r, mount_inventory& mounts, const char* expr, int flags,
                     bool trace) {
  if (r.texts.empty() && !r.predicting)
    die_refused(N_("Must set a threshold value before using -r/-R\n"));
  compiled_regex re(expr, flags);
  size_t matches = 0;
  for (const mount_entry* entry : mounts.table()) {
    if (!entry_matches(*entry, re.re)) continue;
    if (trace)
      std::printf("%s %s matching expression %s\n", entry->device.data(),
                  entry->mount_dir.data(), expr);
    set_up_mount_point(r, *entry, nullptr);
    ++matches;
  }
  r.paths_selected = true;
  if (matches == 0 && r.ignore_missing) {
    r.missing.push_back({missing_selection::kind::match, expr});
    return;
  }
  if (matches == 0)
    die_refused(N_("Regular expression did not match any path or disk"), expr);
  // The records' index goes before the table's is made: a match of every
  // filesystem need not hold both at once (a later selection makes it again).
  r.paths.release_index();
  resolve_records(r.paths, r.paths.begin(), mounts.index(), r.exact_match);
}

// -i and -I: removes the resolved records whose entry `expr` matches and
// that `removable` lets go, each traced under `trace`. Ends the run UNKNOWN
// when the set has not selected or the expression does not compile.
template <typename Removable>
void ignore_matching(selection_rules& r, const char* expr, int flags, bool trace,
                     Removable removable) {
  if (!r.paths_selected)
    die_refused_text(_("Paths need to be selected before using -i/-I. Use -A to select all "
                       "paths explicitly"));
  compiled_regex re(expr, flags);
  for (auto it = r.paths.begin(); it != r.paths.end();) {
    if (it->best_match && entry_matches(*it->best_match, re.re) && removable(*it)) {
      if (trace) std::printf("ignoring %s matching regex\n", it->name.data());
      it = r.paths.erase(it);
    } else {
      ++it;
    }
  }
}

// -g and -E: end the run UNKNOWN with the translation of `msgid` when the
// set has selected.
void require_no_selection(const selection_rules& r, const char* msgid) {
  if (r.paths_selected) die_refused(msgid);
}

// -C: seeds the list first when the set has not selected, then starts a new
// set without thresholds or group.
void clear_option_set(selection_rules& r, const mount_inventory& mounts) {
  if (!r.paths_selected)
    for (const mount_entry* entry : mounts.table()) set_up_mount_point(r, *entry, entry);
  r.texts.clear();
  r.paths_selected = false;
  r.group.reset();
}

// A positional path: a record with the current thresholds, unresolved.
void select_positional(selection_rules& r, std::string name) {
  path_parameter& p = r.paths.add(std::move(name));
  r.paths_selected = true;
  r.paths.settle(p, current_limits(r), nullptr);
}

// A threshold step: the one place a threshold text is read, for the
// records selected after it.
void take_threshold(selection_rules& r, const selection_step& step) {
  r.texts.set_or_die(step.option, step.text);
}

// -p: the record, its probe, then its resolution against the table as the
// probe leaves it.
void take_path(selection_rules& r, mount_inventory& mounts, path_prober& prober,
               probe_failures& failures, const std::string& name, bool trace) {
  path_list::iterator p = select_path(r, name);
  const int error = prober.probe(*p, probed_filesystem(mounts, name), trace);
  if (error == ENOENT && r.ignore_missing) {
    r.missing.push_back({missing_selection::kind::path, name});
    r.paths.erase(p);
    r.paths_selected = true;
    return;
  }
  failures.note(*p, error);
  resolve_selected(r, mounts, p);
}

// An option after the first positional argument, which option processing
// never reached: the run ends, saying whether that argument was taken for
// a path.
[[noreturn]] void refuse_misplaced(mount_inventory& mounts, const selection_step& step) {
  const bool number = is_intnonneg(step.after.c_str());
  if (!number && !mounts.index().mount_point_holding(step.after))
    die_refused_text(xasprintf(
        _("%s is neither a number nor a path, and options must come before paths: %s follows it"),
        escaped(step.after).c_str(), escaped(step.text).c_str()));
  die_refused_text(xasprintf(_("Options must come before paths: %s follows %s"),
                             escaped(step.text).c_str(), escaped(step.after).c_str()));
}

// -i, -I: the records removed, but for those whose -p probe failed, which
// stay to be reported (without --keep-going that probe ended the run).
void take_ignore(selection_rules& r, const probe_failures& failures,
                 const selection_step& step) {
  ignore_matching(r, step.text.c_str(), step.regex_flags, step.traced,
                  [&](const path_parameter& p) { return failures.error_of(p) == 0; });
}

// Takes one step of the command line, in its place.
void take_step(selection_rules& r, mount_inventory& mounts, path_prober& prober,
               probe_failures& failures, const selection_step& step) {
  using enum selection_step::kind;
  switch (step.what) {
    case threshold: take_threshold(r, step); break;
    case path: take_path(r, mounts, prober, failures, step.text, step.traced); break;
    case match:
      select_matching(r, mounts, step.text.c_str(), step.regex_flags, step.traced);
      break;
    case ignore: take_ignore(r, failures, step); break;
    case group:
      require_no_selection(r, N_("Must set group value before selecting paths\n"));
      r.group = std::make_shared<const std::string>(step.text);
      break;
    case exact_match:
      require_no_selection(r, N_("Must set -E before selecting paths\n"));
      r.exact_match = true;
      break;
    case clear: clear_option_set(r, mounts); break;
    case positional: select_positional(r, step.text); break;
    case misplaced: refuse_misplaced(mounts, step);
  }
}

}  // namespace

probe_failures take_selection_steps(selection_rules& r, std::span<const selection_step> steps,
                                    mount_inventory& mounts, path_prober& prober) {
  probe_failures failures;
  std::vector<probe_target> targets;
  for (const selection_step& step : steps)
    if (step.what == selection_step::kind::path)
      targets.push_back({step.text, probed_filesystem(mounts, step.text)});
  prober.ahead(targets);
  for (const selection_step& step : steps) take_step(r, mounts, prober, failures, step);
  mounts.drop_index();  // the steps alone resolve against it
  return failures;
}

void complete_path_list(selection_rules& r, mount_inventory& mounts) {
  if (!r.paths_selected) seed_path_list(r, mounts);
  resolve_records(r.paths, r.paths.begin(), mounts.table(), r.exact_match);
  r.paths.release_index();  // the run only walks the list
  for (auto it = r.paths.begin(); it != r.paths.end();) {
    if (it->best_match) {
      ++it;
    } else if (r.ignore_missing) {
      r.missing.push_back({missing_selection::kind::path, std::string(it->name)});
      it = r.paths.erase(it);
    } else {
      die_not_found(it->name);
    }
  }
}


}  // namespace volprobe
