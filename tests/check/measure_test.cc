// SPDX-License-Identifier: GPL-3.0-or-later
#include "check/measure.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "check/check_internal.h"
#include "support/exit_capture.h"

namespace volprobe {
namespace {

using strings = std::vector<std::string>;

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

// The records to measure for a path list on the fixture table, named.
struct plan_case {
  const char* what;
  strings groups;  // per record of `names`: its group, "" for none
  strings names;
  strings expected;
  bool local = false, stat_remote = false;
  strings excluded_types = {};
};

TEST(RecordsToMeasure, FollowTheSkipRules) {
  const plan_case cases[] = {
      {"each record once", {"", "", ""}, {"/", "/boot", "/home"}, {"/", "/boot", "/home"}},
      {"a mount point seen is not measured again", {"", "", ""}, {"/", "/boot", "/boot/x"},
       {"/", "/boot"}},
      {"remote without -l", {"", ""}, {"/", "/mnt/nfs"}, {"/", "/mnt/nfs"}},
      {"remote under -l", {"", ""}, {"/", "/mnt/nfs"}, {"/"}, true},
      {"remote under -L is probed", {"", ""}, {"/", "/mnt/nfs"}, {"/", "/mnt/nfs"}, true, true},
      {"excluded type", {"", "", ""}, {"/", "/run", "/boot"}, {"/", "/boot"}, false, false,
       {"tmpfs"}},
      {"a group's members, each once", {"", "G", "", "G", "G"},
       {"/dev", "/boot", "/", "/home", "/boot/x"}, {"/dev", "/boot", "/home", "/boot/x", "/"}},
      {"members ignore the filters; their mount points are seen", {"G", "G", ""},
       {"/mnt/nfs", "/run", "/run/user"}, {"/mnt/nfs", "/run"}, true, false, {"tmpfs"}},
  };
  for (const plan_case& c : cases) {
    SCOPED_TRACE(c.what);
    check_options o;
    o.local_only = c.local;
    o.stat_remote_fs = c.stat_remote;
    for (const std::string& t : c.excluded_types) o.exclude_type_list.add(t);
    mount_inventory m(VOLPROBE_FIXTURE_DIR "/check/seed.mtab");
    m.read();
    for (size_t i = 0; i < c.names.size(); ++i) {
      path_parameter& p = o.paths.add(c.names[i]);
      if (!c.groups[i].empty()) p.group = std::make_shared<const std::string>(c.groups[i]);
    }
    mp_set_best_match(o.paths, o.paths.begin(), m.table(), false);
    strings planned;
    for (const path_parameter* p : plan_measuring(o).records) planned.push_back(p->name);
    EXPECT_EQ(planned, c.expected);
  }
}

TEST(Measurements, MeasuredOnceAndTakenInOrder) {
  check_options o;
  o.verbose = 3;
  mount_entry root{"/dev/root", "/", "ext4"};
  path_parameter p("/");
  p.best_match = &root;
  measurements outcomes;
  measurement planted;
  planted.usage_queried = true;
  planted.usage.fsu_blocks = 12345;
  outcomes.put(p, planted);
  test::output_capture out;
  EXPECT_EQ(outcomes.take(o, p).usage.fsu_blocks, 12345u) << "an outcome put is not measured";
  EXPECT_EQ(&outcomes.take(o, p), &outcomes.take(o, p));
  // Each taking traces its stat, as each stat of the record did.
  std::string expected;
  for (int i = 0; i < 3; ++i) expected += "calling stat on /\n";
  EXPECT_EQ(out.take(), expected);
}

}  // namespace
}  // namespace volprobe
