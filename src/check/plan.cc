// SPDX-License-Identifier: GPL-3.0-or-later
// The skip rules and the plan they give.
#include "check/plan.h"

namespace volprobe {

namespace {

// A set of names that mount entries and records own (both live until the
// process ends): no copies. One flat table of views, so that adding a name
// allocates nothing and a set of ten thousand is one block, handed back
// whole when the set goes.
class borrowed_names {
 public:
  // Adds `name`; false when the set held it already.
  bool add(std::string_view name) {
    if (2 * (size_ + 1) > slots_.size()) grow(size_ + 1);
    std::string_view& slot = slots_[find(name)];
    if (slot.data() != nullptr) return false;
    slot = name.data() != nullptr ? name : std::string_view("");
    ++size_;
    return true;
  }
  bool contains(std::string_view name) const {
    return !slots_.empty() && slots_[find(name)].data() != nullptr;
  }
  // Makes room for `n` names in all.
  void reserve(size_t n) {
    if (2 * n > slots_.size()) grow(n);
  }

 private:
  // The slot holding `name`, or the empty one where it would go.
  size_t find(std::string_view name) const {
    const size_t mask = slots_.size() - 1;
    for (size_t i = text_hash{}(name) & mask;; i = (i + 1) & mask)
      if (slots_[i].data() == nullptr || slots_[i] == name) return i;
  }
  // Rehashes into a table that holds `n` names at most half full.
  void grow(size_t n) {
    size_t size = 16;
    while (size < 2 * n) size *= 2;
    std::vector<std::string_view> old(size);
    old.swap(slots_);
    for (std::string_view name : old)
      if (name.data() != nullptr) slots_[find(name)] = name;
  }

  std::vector<std::string_view> slots_;  // a power of two of them; null: empty
  size_t size_ = 0;
};

// Whether -x names the entry's device or mount point: left out of the
// report, and out of its group's sums too.
bool device_excluded(const selection_rules& o, const mount_entry& entry) {
  return o.exclude_device_list.contains(entry.device) ||
         o.exclude_device_list.contains(entry.mount_dir);
}

// Whether the filters leave a record outside a group out.
bool filtered_out(const selection_rules& o, const mount_entry& entry) {
  if (entry.is_remote && o.local_only) return true;
  if (o.exclude_type_list.matches(entry.fs_type)) return true;
  if (device_excluded(o, entry)) return true;
  return !o.include_type_list.empty() && !o.include_type_list.matches(entry.fs_type);
}

// The step of a record outside a group whose mount point is new.
plan_step single_step(const selection_rules& o, const path_parameter& p) {
  const mount_entry& entry = *p.best_match;
  if (filtered_out(o, entry)) {
    if (entry.is_remote && o.local_only && o.stat_remote_fs)
      return {&p, step_action::probe, step_reason::remote_probed, measure_scope::stat_only};
    return {&p, step_action::skip, step_reason::filtered, measure_scope::stat_only};
  }
  if (entry.mount_dir == "none")
    return {&p, step_action::probe, step_reason::mount_point_none, measure_scope::stat_only};
  return {&p, step_action::report, step_reason::none, measure_scope::stat_and_usage};
}

}  // namespace

run_planner::run_planner(const selection_rules& o) : o_(o) {
  std::uint32_t position = 0;
  for (const path_parameter& p : o.paths) {
    if (p.group) groups_[*p.group].push_back(position);
    ++position;
  }
  make();
}

void run_planner::carrier_without_blocks(size_t i) {
  without_blocks_.insert(plan_.steps[i].record);
  make();
}

// The state of one walk through the list.
struct run_planner::walk {
  borrowed_names seen;  // the mount points taken
  borrowed_names reported_groups;
  std::unordered_set<const path_parameter*> measured_members;
  std::vector<const path_parameter*> records;  // by position, for the members
};

void run_planner::make() {
  const size_t count = o_.paths.size();
  walk w;
  if (!groups_.empty()) {
    w.records.reserve(count);
    for (const path_parameter& p : o_.paths) w.records.push_back(&p);
  }
  w.seen.reserve(count);
  plan_ = {};
  plan_.steps.reserve(count);
  plan_.measured.reserve(count);
  for (const path_parameter& p : o_.paths) plan_.steps.push_back(step_for(p, w));
}

void run_planner::measure(walk& w, const path_parameter& p, measure_scope scope) {
  if (p.group && !w.measured_members.insert(&p).second) return;
  plan_.measured.push_back({&p, scope});
}

plan_step run_planner::step_for(const path_parameter& p, walk& w) {
  const mount_entry& entry = *p.best_match;
  plan_step step{&p, step_action::skip, step_reason::none, measure_scope::stat_and_usage};
  if (p.group && w.reported_groups.contains(*p.group)) {
    step.reason = step_reason::group_reported;
    return step;
  }
  if (!w.seen.add(entry.mount_dir)) {
    step.reason = step_reason::mount_point_seen;
    return step;
  }
  if (!p.group) {
    step = single_step(o_, p);
    if (step.action != step_action::skip) measure(w, p, step.scope);
    return step;
  }
  // A member on a device -x names counts in no sum; the group's first
  // record taken otherwise carries it unless its mount point is "none" or
  // its filesystem has no blocks.
  if (device_excluded(o_, entry)) {
    step.reason = step_reason::filtered;
    return step;
  }
  measure(w, p, step.scope);
  if (entry.mount_dir == "none" || without_blocks_.contains(&p)) {
    step.action = step_action::probe;
    step.reason =
        entry.mount_dir == "none" ? step_reason::mount_point_none : step_reason::no_blocks;
    return step;
  }
  step.action = step_action::carry;
  step.carried = static_cast<std::uint32_t>(plan_.carried.size());
  carried_group& carried =
      plan_.carried.emplace_back(carried_group{static_cast<std::uint32_t>(plan_.members.size()), 0});
  const std::vector<std::uint32_t>& positions = groups_.at(*p.group);
  for (std::uint32_t position : positions) {
    const path_parameter& member = *w.records[position];
    if (device_excluded(o_, *member.best_match)) continue;
    ++carried.count;
    plan_.members.push_back({&member, position});
    measure(w, member, measure_scope::stat_and_usage);
    w.seen.add(member.best_match->mount_dir);
  }
  w.reported_groups.add(*p.group);
  return step;
}

}  // namespace volprobe
