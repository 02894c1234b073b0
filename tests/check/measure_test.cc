// SPDX-License-Identifier: GPL-3.0-or-later
#include "check/measure.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "check/check.h"
#include "check/plan.h"
#include "support/exit_capture.h"

namespace volprobe {
namespace {

using strings = std::vector<std::string>;

// The figures of "/" vary with the machine, so a block size above 0 is the one thing asked of
// them. With stat_only the usage must stay marked as not queried, so that nobody takes its fields
// for figures.
TEST(Measure, StatAndUsageOfTheEntrysMountPoint) {
  mount_entry root{"/dev/root", "/", "ext4"};
  path_parameter p("/");
  p.best_match = &root;
  const measurement m = measure(p, measure_scope::stat_and_usage);
  EXPECT_EQ(m.stat_error, 0);
  EXPECT_TRUE(m.usage_queried);
  EXPECT_EQ(m.usage_error, 0);
  EXPECT_GT(m.usage.fsu_blocksize, 0u);

  const measurement stat_only = measure(p, measure_scope::stat_only);
  EXPECT_EQ(stat_only.stat_error, 0);
  EXPECT_FALSE(stat_only.usage_queried);
}

// measure() reports a failure in its result and returns, leaving it to the caller to end the run.
// The second record shows that the two steps look at different paths: "/" passes the stat, then
// the query on the entry's missing mount point gives ENOENT.
TEST(Measure, FailuresAreOutcomes) {
  mount_entry gone{"/dev/gone", "/nonexistent-volprobe-mount", "ext4"};
  path_parameter missing("/nonexistent-volprobe-path");
  missing.best_match = &gone;
  const measurement m = measure(missing, measure_scope::stat_and_usage);
  EXPECT_EQ(m.stat_error, ENOENT);
  EXPECT_FALSE(m.usage_queried) << "no query after a failed stat";

  path_parameter on_gone("/");
  on_gone.best_match = &gone;
  const measurement q = measure(on_gone, measure_scope::stat_and_usage);
  EXPECT_EQ(q.stat_error, 0);
  EXPECT_TRUE(q.usage_queried);
  EXPECT_EQ(q.usage_error, ENOENT);
}

// A path list on the fixture table: its records' names and groups ("" for
// none).
struct path_fixture {
  check_options o;
  mount_inventory m{VOLPROBE_FIXTURE_DIR "/check/seed.mtab"};
  // groups is indexed along with names and must be at least as long. Records are added and given
  // their groups first; resolve_records then takes the finished list and the table, which read()
  // has to have filled.
  path_fixture(const strings& groups, const strings& names) {
    m.read();
    for (size_t i = 0; i < names.size(); ++i) {
      path_parameter& p = o.paths.add(names[i]);
      if (!groups[i].empty())
        o.paths.settle(p, no_thresholds(), std::make_shared<const std::string>(groups[i]));
    }
    resolve_records(o.paths, o.paths.begin(), m.table(), false);
  }
};

strings measured_names(const run_plan& plan) {
  strings names;
  for (const measure_order& order : plan.measured) names.emplace_back(order.record->name);
  return names;
}

// The plan's steps in short: the action, with the reason of a skip or probe
// and the member positions of a carried group.
std::string steps_text(const run_plan& plan) {
  // Indexed by the value of step_reason, so the texts must stand in the enum's order; the first
  // slot belongs to none, which adds no text.
  static const char* const reasons[] = {"",         "group",  "seen", "filtered",
                                        "remote",   "none",   "no-blocks"};
  std::string text;
  for (const plan_step& s : plan.steps) {
    if (!text.empty()) text += ' ';
    switch (s.action) {
      case step_action::skip: text += "skip"; break;
      case step_action::probe: text += "probe"; break;
      case step_action::report: text += "report"; break;
      case step_action::carry: text += "carry"; break;
    }
    if (s.reason != step_reason::none) text += std::string(":") + reasons[static_cast<int>(s.reason)];
    const std::span<const group_member> members = plan.members_of(s);
    // The brackets come from the member loop, so a step without members stays bare: "report"
    // against "carry[1,3,4]".
    for (size_t i = 0; i < members.size(); ++i)
      text += (i == 0 ? "[" : ",") + std::to_string(members[i].position);
    if (!members.empty()) text += ']';
  }
  return text;
}

// The plan of a path list on the fixture table.
struct plan_case {
  const char* what;
  strings groups;  // per record of `names`: its group, "" for none
  strings names;
  strings measured;
  std::string steps;
  bool local = false, stat_remote = false;
  strings excluded_types = {};
};

// A group is carried by its first member whose mount point has not been seen, and the whole group
// is measured there: in the group case /home and /boot/x are measured at position 1, before /.
// Other members are exempt from the seen rule, so /boot/x is measured though it lies on /boot. In
// the last case /boot was seen already, so /home carries and is measured ahead of /boot/x, while
// the positions stay in list order.
TEST(RunPlan, FollowsTheSkipRules) {
  const plan_case cases[] = {
      {"each record once", {"", "", ""}, {"/", "/boot", "/home"}, {"/", "/boot", "/home"},
       "report report report"},
      {"a mount point seen is not measured again", {"", "", ""}, {"/", "/boot", "/boot/x"},
       {"/", "/boot"}, "report report skip:seen"},
      {"remote without -l", {"", ""}, {"/", "/mnt/nfs"}, {"/", "/mnt/nfs"}, "report report"},
      {"remote under -l", {"", ""}, {"/", "/mnt/nfs"}, {"/"}, "report skip:filtered", true},
      {"remote under -L is probed", {"", ""}, {"/", "/mnt/nfs"}, {"/", "/mnt/nfs"},
       "report probe:remote", true, true},
      {"excluded type", {"", "", ""}, {"/", "/run", "/boot"}, {"/", "/boot"},
       "report skip:filtered report", false, false, {"tmpfs"}},
      {"a group's members, each once", {"", "G", "", "G", "G"},
       {"/dev", "/boot", "/", "/home", "/boot/x"}, {"/dev", "/boot", "/home", "/boot/x", "/"},
       "report carry[1,3,4] report skip:group skip:group"},
      {"members ignore the filters; their mount points are seen", {"G", "G", ""},
       {"/mnt/nfs", "/run", "/run/user"}, {"/mnt/nfs", "/run"}, "carry[0,1] skip:group skip:seen",
       true, false, {"tmpfs"}},
      {"a member before the carrier", {"", "G", "G"}, {"/boot", "/boot/x", "/home"},
       {"/boot", "/home", "/boot/x"}, "report skip:seen carry[1,2]"},
  };
  for (const plan_case& c : cases) {
    SCOPED_TRACE(c.what);
    path_fixture f(c.groups, c.names);
    f.o.local_only = c.local;
    f.o.stat_remote_fs = c.stat_remote;
    for (const std::string& t : c.excluded_types) f.o.exclude_type_list.add(t);
    // Made after the options are set. plan() is called twice below and must give the same plan
    // both times.
    const run_planner planner(f.o);
    EXPECT_EQ(measured_names(planner.plan()), c.measured);
    EXPECT_EQ(steps_text(planner.plan()), c.steps);
  }
}

TEST(RunPlan, ACarrierWithoutBlocksHandsItsGroupOn) {
  // /proc carries G at first; without blocks it is only probed, /home takes
  // the group on and the member on /proc's mount point stays unseen.
  path_fixture f({"G", "", "G", ""}, {"/proc", "/", "/home", "/home"});
  run_planner planner(f.o);
  EXPECT_EQ(steps_text(planner.plan()), "carry[0,2] report skip:group skip:seen");
  // The argument is the record's position in the list. The group keeps both members, so /home
  // carries 0 and 2, and the record at 3 is skipped as before, now because the carrier itself is
  // on /home.
  planner.carrier_without_blocks(0);
  EXPECT_EQ(steps_text(planner.plan()), "probe:no-blocks report carry[0,2] skip:seen");
}

TEST(Measurements, MeasuredOnceAndTakenInOrder) {
  check_options o;
  o.verbose = 3;
  o.trace = true;
  mount_entry root{"/dev/root", "/", "ext4"};
  path_parameter p("/");
  p.best_match = &root;
  measurements outcomes;
  test::output_capture out;
  // Later takings return a reference to this same object, so the outcome must stay in place while
  // references are held. The trace line is printed at each taking though the path is measured
  // once, which gives three lines.
  const measurement& m = outcomes.take(o, p, measure_scope::stat_and_usage);
  EXPECT_GT(m.usage.fsu_blocksize, 0u);
  EXPECT_EQ(&outcomes.take(o, p, measure_scope::stat_and_usage), &m) << "measured once";
  EXPECT_EQ(&outcomes.take(o, p, measure_scope::stat_and_usage), &m);
  // Each taking traces its stat, as each stat of the record did.
  std::string expected;
  for (int i = 0; i < 3; ++i) expected += "calling stat on /\n";
  EXPECT_EQ(out.take(), expected);
}

// Unlike measure(), take() ends the process with status 2 on a failed stat. Both scopes fail at
// that same step, and with the trace on its two lines come before the message.
TEST(MeasurementsDeathTest, AFailedStatEndsCritical) {
  check_options o;
  mount_entry gone{"/dev/gone", "/nonexistent-volprobe-mount", "ext4"};
  path_parameter p("/nonexistent-volprobe-mount");
  p.best_match = &gone;
  measurements outcomes;
  EXPECT_EXIT_STDOUT(outcomes.take(o, p, measure_scope::stat_and_usage), 2,
                     "DISK CRITICAL - /nonexistent-volprobe-mount is not accessible: No such "
                     "file or directory\n");
  o.verbose = 3;
  o.trace = true;
  EXPECT_EXIT_STDOUT(outcomes.take(o, p, measure_scope::stat_only), 2,
                     "calling stat on /nonexistent-volprobe-mount\n"
                     "stat failed on /nonexistent-volprobe-mount\n"
                     "DISK CRITICAL - /nonexistent-volprobe-mount is not accessible: No such "
                     "file or directory\n");
}

}  // namespace
}  // namespace volprobe
