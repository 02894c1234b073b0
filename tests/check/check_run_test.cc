// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "check/check_internal.h"

namespace volprobe {
namespace {

using text = std::optional<std::string>;

// The figures of a disk: 5500 of 10000 units free (57.89%), 4000 used
// (42.11%), 8.45% of the inodes used.
path_parameter measured_disk() {
  path_parameter p;
  p.name = "/var";
  p.free_units = 5500;
  p.free_pct = 57.89;
  p.used_units = 4000;
  p.used_pct = 42.11;
  p.used_inodes_pct = 8.45;
  p.free_inodes_pct = 91.55;
  return p;
}

struct evaluation_case {
  const char* what;
  // -w/-c as units and percentages, used-space percentages, -W/-K
  text warn_units, crit_units, warn_pct, crit_pct, warn_used_pct, warn_inodes;
  plugin_state either, both;  // without and with --combined-thresholds
};

TEST(EvaluateDisk, PairsWithAndWithoutCombinedThresholds) {
  const evaluation_case cases[] = {
      {"no thresholds", {}, {}, {}, {}, {}, {}, STATE_OK, STATE_OK},
      {"percentage warns", {}, {}, "@60%", {}, {}, {}, STATE_WARNING, STATE_OK},
      {"percentage is critical", {}, {}, {}, "@60%", {}, {}, STATE_CRITICAL, STATE_OK},
      {"units warn", "@6000", {}, {}, {}, {}, {}, STATE_WARNING, STATE_OK},
      {"only the percentage alerts", "@5000", {}, "@60%", {}, {}, {}, STATE_WARNING, STATE_OK},
      {"both alert, the milder wins combined", "@6000", {}, {}, "@60%", {}, {},
       STATE_CRITICAL, STATE_WARNING},
      {"both warn", "@6000", {}, "@60%", {}, {}, {}, STATE_WARNING, STATE_WARNING},
      {"used percentage", {}, {}, {}, {}, "40", {}, STATE_WARNING, STATE_OK},
      {"free inodes", {}, {}, {}, {}, {}, "@95", STATE_WARNING, STATE_OK},
      {"worst pair wins", "@6000", "@5600", "@60%", "@58%", {}, "@95", STATE_CRITICAL,
       STATE_CRITICAL},
  };
  for (const evaluation_case& c : cases) {
    for (bool combined : {false, true}) {
      check_settings s;
      s.combined_thresholds = combined;
      s.warn_freespace_units = c.warn_units;
      s.crit_freespace_units = c.crit_units;
      s.warn_freespace_percent = c.warn_pct;
      s.crit_freespace_percent = c.crit_pct;
      s.warn_usedspace_percent = c.warn_used_pct;
      s.warn_freeinodes_percent = c.warn_inodes;
      path_parameter p = measured_disk();
      set_all_thresholds(s, p);
      EXPECT_EQ(evaluate_disk(s, p), combined ? c.both : c.either)
          << c.what << (combined ? " (combined)" : "");
    }
  }
}

TEST(EvaluateDisk, TraceLines) {
  check_settings s;
  s.trace = true;
  s.warn_freespace_percent = "@60%";
  s.crit_freeinodes_percent = "@95";
  path_parameter p = measured_disk();
  set_all_thresholds(s, p);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(evaluate_disk(s, p), STATE_CRITICAL);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Freespace_units result=0\nFreespace% result=1\nUsedspace_units result=0\n"
            "Usedspace_percent result=0\nUsedinodes_percent result=0\n"
            "Freeinodes_percent result=2\n");
}

TEST(SetAllThresholds, MapsTheTwelveTextsAndReplacesRecords) {
  check_settings s;
  s.warn_freespace_units = "@100";
  s.crit_usedspace_percent = "90";
  s.warn_freeinodes_percent = "@20";
  path_parameter p;
  set_all_thresholds(s, p);
  EXPECT_EQ(p.freespace_units.warning_string, text("@100"));
  EXPECT_FALSE(p.freespace_units.critical);
  EXPECT_EQ(p.usedspace_percent.critical_string, text("90"));
  EXPECT_EQ(p.freeinodes_percent.warning_string, text("@20"));
  EXPECT_FALSE(p.freespace_percent.warning || p.usedspace_units.warning ||
               p.usedinodes_percent.critical);
  s = check_settings{};
  set_all_thresholds(s, p);
  EXPECT_FALSE(p.freespace_units.warning);
  EXPECT_FALSE(p.usedspace_percent.critical);
}

std::vector<std::string> names(const path_list& paths) {
  std::vector<std::string> out;
  for (const path_parameter& p : paths) out.push_back(p.name);
  return out;
}

struct seed_fixture {
  check_settings s;
  seed_fixture() {
    s.mounts = read_file_system_list_from(VOLPROBE_FIXTURE_DIR "/check/seed.mtab");
  }
};

TEST(SeedPathList, EveryEntryOnceTheLaterOfTwoOnOneMountPoint) {
  seed_fixture f;
  ASSERT_EQ(f.s.mounts.size(), 11u);
  f.s.group = "G";
  f.s.warn_freespace_percent = "@10%";
  seed_path_list(f.s);
  EXPECT_EQ(names(f.s.paths),
            (std::vector<std::string>{"/proc", "/", "/run", "/sys", "/sys/fs/cgroup",
                                      "/sys/fs/cgroup/memory", "/boot", "/home", "/dev",
                                      "/mnt/nfs"}));
  EXPECT_TRUE(f.s.released_entries.empty());
  EXPECT_EQ(f.s.mounts.size(), 11u);
  path_parameter* home = mp_find_parameter(f.s.paths, "/home");
  ASSERT_NE(home, nullptr);
  EXPECT_EQ(home->best_match->device, "/dev/sdb1");
  for (const path_parameter& p : f.s.paths) {
    EXPECT_EQ(p.group, text("G"));
    EXPECT_TRUE(p.freespace_percent.warning);
    EXPECT_EQ(p.best_match->mount_dir, p.name);
  }
}

TEST(SeedPathList, LocalSkipsAutofs) {
  seed_fixture f;
  f.s.local_only = true;
  seed_path_list(f.s);
  ASSERT_EQ(f.s.released_entries.size(), 1u);
  EXPECT_EQ(f.s.released_entries[0]->device, "systemd-1");
  EXPECT_EQ(f.s.mounts.size(), 10u);
  EXPECT_EQ(mp_find_parameter(f.s.paths, "/home")->best_match->device, "/dev/sdb1");
}

TEST(SeedPathList, SkipFakeFsKeepsSkippedEntriesAlive) {
  seed_fixture f;
  // A record seeded earlier (as -C does) that points at an entry seeding skips.
  path_parameter& early = mp_add_parameter(f.s.paths, "/proc");
  early.best_match = f.s.mounts.front().get();
  f.s.skip_fake_fs = true;
  seed_path_list(f.s);

  std::vector<std::string> released;
  for (const auto& e : f.s.released_entries) released.push_back(e->mount_dir);
  EXPECT_EQ(released, (std::vector<std::string>{"/proc", "/run", "/sys",
                                                "/sys/fs/cgroup/memory", "/dev"}));
  EXPECT_EQ(f.s.mounts.front()->mount_dir, "/") << "the head moved past /proc";
  std::vector<std::string> kept;
  for (const auto& e : f.s.mounts) kept.push_back(e->mount_dir);
  EXPECT_EQ(kept, (std::vector<std::string>{"/", "/sys/fs/cgroup", "/boot", "/home", "/home",
                                            "/mnt/nfs"}));
  EXPECT_EQ(names(f.s.paths), (std::vector<std::string>{"/proc", "/", "/sys/fs/cgroup",
                                                        "/boot", "/home", "/mnt/nfs"}));
  EXPECT_EQ(early.best_match, f.s.released_entries[0].get());
  EXPECT_EQ(early.best_match->fs_type, "proc");
}

}  // namespace
}  // namespace volprobe
