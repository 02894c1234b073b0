// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "check/check.h"
#include "check/disk_state.h"
#include "support/exit_capture.h"

namespace volprobe {
namespace {

using text = std::optional<std::string>;

// The figures of a disk: 5500 of 10000 units free (57.89%), 4000 used
// (42.11%), 8.45% of the inodes used.
disk_figures measured_disk() {
  // Both space percentages are taken of free plus used, not of all 10000 units: 5500 / 9500 is
  // 57.89% and 4000 / 9500 is 42.11%. Threshold rows below depend on these exact figures, so a
  // change here moves their expected states.
  disk_figures f;
  f.free_units = 5500;
  f.free_pct = 57.89;
  f.used_units = 4000;
  f.used_pct = 42.11;
  f.used_inodes_pct = 8.45;
  f.free_inodes_pct = 91.55;
  return f;
}

// Sets or leaves unset the text of `kind` at `level`.
void set_text(threshold_texts& texts, threshold_level level, threshold_kind kind,
              const std::optional<std::string>& text) {
  // An unset text must store nothing, since a stored one counts as a threshold. The range is
  // parsed from the same text it is kept with, so the two cannot disagree.
  if (text) texts.set(level, kind, {*text, parse_range_string(*text)});
}

struct evaluation_case {
  const char* what;
  // -w/-c as units and percentages, used-space percentages, -W/-K
  text warn_units, crit_units, warn_pct, crit_pct, warn_used_pct, warn_inodes;
  // The state when one alerting figure of a pair is enough, then the state when both figures of
  // the pair must alert.
  plugin_state either, both;  // without and with --combined-thresholds
};

TEST(EvaluateDisk, PairsWithAndWithoutCombinedThresholds) {
  // A range with @ alerts inside its bounds, a plain one outside: 57.89 lies in @60%, so it
  // alerts; 5500 lies outside @5000, so it does not; 42.11 is over 40, so it does. Combined, a
  // pair gives the milder of its two states: units WARNING with percentage CRITICAL gives WARNING,
  // and a partner without a threshold counts as OK. In the last row both space figures are
  // critical (5500 in @5600, 57.89 in @58%), so the pair stays CRITICAL either way and outranks
  // the inodes' warning.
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
      // Fresh options for each run, as set_text leaves unset kinds alone and a text from an
      // earlier row would otherwise stay in force.
      check_options o;
      o.combined_thresholds = combined;
      set_text(o.texts, threshold_level::warning, threshold_kind::freespace_units, c.warn_units);
      set_text(o.texts, threshold_level::critical, threshold_kind::freespace_units, c.crit_units);
      set_text(o.texts, threshold_level::warning, threshold_kind::freespace_percent, c.warn_pct);
      set_text(o.texts, threshold_level::critical, threshold_kind::freespace_percent, c.crit_pct);
      set_text(o.texts, threshold_level::warning, threshold_kind::usedspace_percent, c.warn_used_pct);
      set_text(o.texts, threshold_level::warning, threshold_kind::freeinodes_percent, c.warn_inodes);
      EXPECT_EQ(evaluate_disk(o, *current_limits(o), measured_disk()),
                combined ? c.both : c.either)
          << c.what << (combined ? " (combined)" : "");
    }
  }
}

TEST(EvaluateDisk, TraceLines) {
  check_options o;
  o.trace = true;
  set_text(o.texts, threshold_level::warning, threshold_kind::freespace_percent, "@60%");
  set_text(o.texts, threshold_level::critical, threshold_kind::freeinodes_percent, "@95");
  const auto limits = current_limits(o);
  // Capturing starts once the limits are built, so the text compared below is what evaluate_disk
  // writes.
  test::output_capture out;
  EXPECT_EQ(evaluate_disk(o, *limits, measured_disk()), STATE_CRITICAL);
  // Each figure gets a line even without a threshold, and the number is its plugin state: 57.89 in
  // @60% gives 1, 91.55 in @95 gives 2. The returned state is the worst of them, CRITICAL.
  EXPECT_EQ(out.take(),
            "Freespace_units result=0\nFreespace% result=1\nUsedspace_units result=0\n"
            "Usedspace_percent result=0\nUsedinodes_percent result=0\n"
            "Freeinodes_percent result=2\n");
}

// Six kinds at two levels make the twelve texts. Setting three of them shows that each lands under
// its own kind and level and that its neighbours stay unset.
TEST(CurrentLimits, MapsTheTwelveTexts) {
  check_options o;
  set_text(o.texts, threshold_level::warning, threshold_kind::freespace_units, "@100");
  set_text(o.texts, threshold_level::critical, threshold_kind::usedspace_percent, "90");
  set_text(o.texts, threshold_level::warning, threshold_kind::freeinodes_percent, "@20");
  const auto limits = current_limits(o);
  EXPECT_EQ((*limits)[threshold_kind::freespace_units].warning_string, text("@100"));
  EXPECT_FALSE((*limits)[threshold_kind::freespace_units].critical);
  EXPECT_EQ((*limits)[threshold_kind::usedspace_percent].critical_string, text("90"));
  EXPECT_EQ((*limits)[threshold_kind::freeinodes_percent].warning_string, text("@20"));
  EXPECT_FALSE((*limits)[threshold_kind::freespace_percent].warning || (*limits)[threshold_kind::usedspace_units].warning ||
               (*limits)[threshold_kind::usedinodes_percent].critical);
  // With the texts emptied, the next call must build a set without thresholds and not hand out the
  // earlier one.
  o.texts = threshold_texts{};
  const auto none = current_limits(o);
  EXPECT_FALSE((*none)[threshold_kind::freespace_units].warning);
  EXPECT_FALSE((*none)[threshold_kind::usedspace_percent].critical);
}

TEST(CurrentLimits, RecordsUnderTheSameTextsShareOneSet) {
  check_options o;
  set_text(o.texts, threshold_level::warning, threshold_kind::freespace_percent, "@10%");
  set_text(o.texts, threshold_level::critical, threshold_kind::freespace_percent, "@5%");
  // Both references are read again after more paths are set up, so the path list must keep its
  // records in place as it grows.
  const path_parameter& a = *set_up_path(o, "/a");
  const path_parameter& b = *set_up_path(o, "/b");
  // The limits are compared as pointers: equal means the very same set, not merely equal contents.
  EXPECT_EQ(a.limits, b.limits);
  // Changing a text affects paths set up from here on. The records of /a and /b keep the set they
  // were given, with @5% in it.
  set_text(o.texts, threshold_level::critical, threshold_kind::freespace_percent, "@4%");
  const path_parameter& c = *set_up_path(o, "/c");
  EXPECT_NE(c.limits, a.limits);
  EXPECT_EQ((*c.limits)[threshold_kind::freespace_percent].critical_string, text("@4%"));
  EXPECT_EQ((*a.limits)[threshold_kind::freespace_percent].critical_string, text("@5%")) << "a set never changes";
  set_text(o.texts, threshold_level::critical, threshold_kind::freespace_percent, "@4%");  // the same text again
  EXPECT_EQ(set_up_path(o, "/d")->limits, c.limits);
}

std::vector<std::string> names(const path_list& paths) {
  std::vector<std::string> out;
  for (const path_parameter& p : paths) out.emplace_back(p.name);
  return out;
}

const path_parameter& record(check_options& o, const char* name) {
  const auto it = o.paths.find(name);
  EXPECT_NE(it, o.paths.end()) << name;
  return *it;
}

std::vector<std::string> table_dirs(const mount_inventory& m) {
  std::vector<std::string> dirs;
  for (const mount_entry* e : m.table()) dirs.emplace_back(e->mount_dir);
  return dirs;
}

// Seeding changes both the path list and the mount table, so each test takes its own pair, with
// the table already read by the constructor.
struct seed_fixture {
  check_options o;
  mount_inventory m{VOLPROBE_FIXTURE_DIR "/check/seed.mtab"};
  seed_fixture() { m.read(); }
};

// Eleven table entries give ten records, because /home is mounted on twice and the later entry,
// /dev/sdb1, takes the record. The table itself keeps both.
TEST(SeedPathList, EveryEntryOnceTheLaterOfTwoOnOneMountPoint) {
  seed_fixture f;
  ASSERT_EQ(f.m.table().size(), 11u);
  f.o.group = std::make_shared<const std::string>("G");
  set_text(f.o.texts, threshold_level::warning, threshold_kind::freespace_percent, "@10%");
  seed_path_list(f.o, f.m);
  EXPECT_EQ(names(f.o.paths),
            (std::vector<std::string>{"/proc", "/", "/run", "/sys", "/sys/fs/cgroup",
                                      "/sys/fs/cgroup/memory", "/boot", "/home", "/dev",
                                      "/mnt/nfs"}));
  EXPECT_EQ(f.m.table().size(), 11u);
  EXPECT_EQ(record(f.o, "/home").best_match->device, "/dev/sdb1");
  for (const path_parameter& p : f.o.paths) {
    // The record points at the option's own string, not at a copy, so the comparison is by
    // address.
    EXPECT_EQ(p.group, f.o.group.get());
    EXPECT_TRUE((*p.limits)[threshold_kind::freespace_percent].warning);
    EXPECT_EQ(p.limits, f.o.paths.begin()->limits);
    EXPECT_EQ(p.best_match->mount_dir, p.name);
  }
}

TEST(SeedPathList, LocalSkipsAutofs) {
  seed_fixture f;
  f.o.local_only = true;
  seed_path_list(f.o, f.m);
  // Exactly one of the eleven entries leaves the table, and the /home record must still find
  // /dev/sdb1.
  EXPECT_EQ(f.m.table().size(), 10u);
  for (const mount_entry* e : f.m.table()) EXPECT_NE(e->device, "systemd-1");
  EXPECT_EQ(record(f.o, "/home").best_match->device, "/dev/sdb1");
}

TEST(SeedPathList, SkipFakeFsLeavesSkippedEntriesOutOfTheTable) {
  seed_fixture f;
  // A record seeded earlier (as -C does) that points at an entry seeding skips.
  const mount_entry* proc = f.m.table().front();
  f.o.paths.add("/proc").best_match = proc;
  f.o.skip_fake_fs = true;
  seed_path_list(f.o, f.m);

  // /home stands twice here as seeding filters the table by type and does not merge mount points;
  // merging happens only in the path list.
  EXPECT_EQ(table_dirs(f.m), (std::vector<std::string>{"/", "/sys/fs/cgroup", "/boot", "/home",
                                                       "/home", "/mnt/nfs"}));
  // /proc stays first because its record was there before seeding, which adds to the list and does
  // not rebuild it.
  EXPECT_EQ(names(f.o.paths), (std::vector<std::string>{"/proc", "/", "/sys/fs/cgroup",
                                                        "/boot", "/home", "/mnt/nfs"}));
  EXPECT_EQ(f.o.paths.begin()->best_match, proc) << "the entry lives on in the store";
  // Reading through the old pointer after seeding checks that a skipped entry is not freed, as
  // records may still refer to it.
  EXPECT_EQ(proc->fs_type, "proc");
}

}  // namespace
}  // namespace volprobe
