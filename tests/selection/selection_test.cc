// SPDX-License-Identifier: GPL-3.0-or-later
// Selection: the path list the steps of a command line build, in order,
// against a fixture mount table; the -p probes asked in order and their
// failures kept beside the list.
#include "selection/selection.h"

#include <gtest/gtest.h>
#include <regex.h>

#include <cerrno>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/exit_capture.h"
#include "support/select_line.h"

namespace volprobe {
namespace {

using strings = std::vector<std::string>;
using text = std::optional<std::string>;

// The directory macro must be a string literal, since the path is joined to it at compile time.
// The expected lists below spell out this table's entries in table order, so an entry added,
// removed or moved there changes them too.
const char* const fixture_table = VOLPROBE_FIXTURE_DIR "/check/seed.mtab";

// The options and the fixture table they select from.
struct selected : check_options {
  // Kept as a member so that the inventory lives as long as the records under test: the tests
  // still follow best_match after the selection has finished.
  mount_inventory mounts{fixture_table};
  test::noting_prober prober;
  probe_failures failures;
  // Runs the whole command line during construction: the mount table is read and the errnos are
  // handed to the prober before any step asks for a path. A path that has no entry in `errors`
  // ends with error 0, as /boot does in the probe test.
  explicit selected(const strings& args, std::map<std::string, int> errors = {}) {
    mounts.read();
    prober.errors = std::move(errors);
    failures = test::select_line(*this, mounts, args, prober);
  }
  // The name is the one given on the command line, not the mount point it resolved to: "/home/x"
  // is found under that name although its entry is /home. The reference points into `paths`, so it
  // is good only while this object lives.
  const path_parameter& find(const char* name) {
    const auto it = paths.find(name);
    EXPECT_NE(it, paths.end()) << name;
    return *it;
  }
};

// Keeps list order and would show a repeated record twice, so one comparison with the expected
// names checks order, completeness and duplicates together.
strings names(const path_list& paths) {
  strings out;
  for (const path_parameter& p : paths) out.emplace_back(p.name);
  return out;
}

// Empty when the set holds no warning text for that kind. A free-space or free-inode text comes
// back with the "@" it is stored with ("10%" gives "@10%"), a used-space one as typed ("80").
text warning_of(const path_parameter& p, threshold_kind k) {
  return (*p.limits)[k].warning_string;
}

// Each case: the list built and, for each record, the mount point it
// resolved to.
struct list_case {
  const char* what;
  strings args;
  // Parallel to mount_points: the record at one index here resolved to the mount point at the same
  // index there.
  strings paths;
  strings mount_points;
};

// In the -A case ten entries are selected. "^/SYS" removes /sys and the two below it, as ignoring
// with -I disregards case; "^proc$" removes /proc, whose path starts with a slash, so it matches
// by device; "sda" removes / and /boot (/dev/sda2). Four remain. In the -C case /boot is seeded
// already, so the later -p adds no second record.
const list_case list_cases[] = {
    {"-p in order, resolved", {"-w", "1", "-p", "/home/x", "-p", "/boot"},
     {"/home/x", "/boot"}, {"/home", "/boot"}},
    {"a repeated -p is one record", {"-w", "1", "-p", "/", "-p", "/run", "-p", "/"},
     {"/", "/run"}, {"/", "/run"}},
    {"a device names its entry", {"-w", "1", "-p", "/dev/sda2"}, {"/dev/sda2"}, {"/boot"}},
    {"-A then ignoring by the resolved entry",
     {"-w", "1", "-A", "-I", "^/SYS", "--ignore-ereg-path=^proc$", "-i", "sda"},
     {"/run", "/home", "/dev", "/mnt/nfs"}, {"/run", "/home", "/dev", "/mnt/nfs"}},
    {"-C seeds every entry before a selection",
     {"-w", "1", "-C", "-E", "-w", "2", "-p", "/boot"},
     {"/proc", "/", "/run", "/sys", "/sys/fs/cgroup", "/sys/fs/cgroup/memory", "/boot",
      "/home", "/dev", "/mnt/nfs"},
     {"/proc", "/", "/run", "/sys", "/sys/fs/cgroup", "/sys/fs/cgroup/memory", "/boot",
      "/home", "/dev", "/mnt/nfs"}},
    {"nothing selected: every entry", {"-w", "1", "-l"},
     {"/proc", "/", "/run", "/sys", "/sys/fs/cgroup", "/sys/fs/cgroup/memory", "/boot",
      "/home", "/dev", "/mnt/nfs"},
     {"/proc", "/", "/run", "/sys", "/sys/fs/cgroup", "/sys/fs/cgroup/memory", "/boot",
      "/home", "/dev", "/mnt/nfs"}},
    {"a positional path after -p", {"-w", "1", "-p", "/boot", "/run/x"}, {"/boot", "/run/x"},
     {"/boot", "/run"}},
};

TEST(Selection, BuildsTheListInCommandLineOrder) {
  for (const list_case& c : list_cases) {
    selected s(c.args);
    EXPECT_EQ(names(s.paths), c.paths) << c.what;
    strings mount_points;
    // Each record in these cases must have resolved to an entry, since best_match is followed
    // without a check.
    for (const path_parameter& p : s.paths) mount_points.emplace_back(p.best_match->mount_dir);
    EXPECT_EQ(mount_points, c.mount_points) << c.what;
  }
}

// Options act only on the paths after them. /boot is recorded with 10% and 5; "-w 20%" then
// replaces the free-space text for /, and the bare 80 becomes the used-space warning for the
// positional /run, which keeps the 20% as well.
TEST(Selection, EachRecordTakesTheThresholdsAndGroupBeforeIt) {
  selected s({"-g", "G", "-w", "10%", "-W", "5", "-p", "/boot", "-w", "20%", "--path=/", "80",
              "/run"});
  const path_parameter& boot = s.find("/boot");
  ASSERT_TRUE(boot.group);
  EXPECT_EQ(*boot.group, "G");
  EXPECT_EQ(warning_of(boot, threshold_kind::freespace_percent), text("@10%"));
  EXPECT_EQ(warning_of(boot, threshold_kind::freeinodes_percent), text("@5"));
  const path_parameter& root = s.find("/");
  EXPECT_EQ(root.group, boot.group) << "one name shared";
  EXPECT_EQ(warning_of(root, threshold_kind::freespace_percent), text("@20%"));
  const path_parameter& run = s.find("/run");
  EXPECT_EQ(warning_of(run, threshold_kind::usedspace_percent), text("80"));
  EXPECT_EQ(warning_of(run, threshold_kind::freespace_percent), text("@20%"));
  // The 80 came after / was recorded, so /run needs a set of its own; sharing one would give / a
  // used-space limit it was never given.
  EXPECT_NE(run.limits, root.limits);
}

// After -C the second -w stands alone: "1" without a percent sign sets freespace_units, and the
// earlier 10% is gone. -E is accepted here although / was already selected, while the same order
// without -C ends the run.
TEST(Selection, ClearStartsASetWithoutThresholdsOrGroup) {
  selected s({"-g", "G", "-w", "10%", "-c", "5%", "-p", "/", "-C", "-E", "-w", "1", "-p",
              "/boot"});
  EXPECT_TRUE(s.exact_match);
  EXPECT_FALSE(s.find("/boot").group);
  EXPECT_EQ(warning_of(s.find("/boot"), threshold_kind::freespace_units), text("@1"));
  EXPECT_FALSE(warning_of(s.find("/boot"), threshold_kind::freespace_percent));
  // Clearing affects what follows, not what is recorded: / keeps the group it was selected with.
  ASSERT_TRUE(s.find("/").group);
  EXPECT_EQ(*s.find("/").group, "G");
}

// The texts in force at the end of the line stay for the report (-H).
TEST(Selection, TheLastTextsStayInForce) {
  // "5:1%" has its end below its start, yet the line is accepted because no path after it uses the
  // text. With a path following, a reversed range ends the run, as "1:0" does in the refusal
  // cases.
  selected s({"-w", "10%", "-p", "/", "-w", "5:1%", "-c", "3%"});
  const auto& warning = s.texts.at(threshold_level::warning, threshold_kind::freespace_percent);
  ASSERT_TRUE(warning);
  EXPECT_EQ(warning->text, "@5:1%");
  // The text stays available while its range is absent, so callers have to test for the range
  // before using it.
  EXPECT_FALSE(s.texts.range_of(threshold_level::warning, threshold_kind::freespace_percent));
  EXPECT_EQ(s.texts.range_of(threshold_level::critical, threshold_kind::freespace_percent)->end, 3);
}

TEST(Selection, ProbesEveryPathInOrderAndKeepsTheFailuresBeside) {
  // /boot is given twice and probed twice, though it makes one record. "^/HOME$" matches the /home
  // entry regardless of case; a path below /home would normally resolve to that entry too, as
  // /home/x does above, so only its failed probe keeps /home/gone.
  selected s({"-w", "1", "-p", "/boot", "-p", "/run/gone", "-p", "/home/gone", "-p", "/home",
              "-p", "/boot", "-I", "^/HOME$"},
             {{"/run/gone", ENOENT}, {"/home/gone", EACCES}});
  EXPECT_EQ(s.prober.asked, (strings{"/boot", "/run/gone", "/home/gone", "/home", "/boot"}));
  EXPECT_EQ(s.prober.told_ahead, s.prober.asked) << "every -p told ahead";
  // Counts questions put before the paths were announced. Zero means the whole announcement
  // preceded the first probe.
  EXPECT_EQ(s.prober.asked_before_ahead, 0u);
  EXPECT_EQ(s.failures.error_of(s.find("/run/gone")), ENOENT);
  EXPECT_EQ(s.failures.error_of(s.find("/home/gone")), EACCES);
  EXPECT_EQ(s.failures.error_of(s.find("/boot")), 0);
  EXPECT_EQ(names(s.paths), (strings{"/boot", "/run/gone", "/home/gone"}))
      << "-I removed /home, and left /home/gone, whose probe failed, to be reported";
}

TEST(Selection, AProbeAgainReplacesTheOutcome) {
  probe_failures failures;
  path_parameter a("/a"), b("/b");
  failures.note(a, EIO);
  failures.note(b, ENOENT);
  // Noting 0 replaces the earlier EIO, so a path that answers on a later probe no longer counts as
  // failed; the outcome for the other path is untouched.
  failures.note(a, 0);
  EXPECT_EQ(failures.error_of(a), 0);
  EXPECT_EQ(failures.error_of(b), ENOENT);
  failures.forget(b);
  EXPECT_EQ(failures.error_of(b), 0);
}

// A step's lines print where three -v stand before it, -H or not.
TEST(Selection, MatchingAndIgnoringTraceLines) {
  const std::string boot = "/dev/sda2 /boot matching expression ^/boot$\n";
  const std::string home = "/dev/sdb1 /home matching expression SDB\n";
  const std::string ignored = "ignoring /home matching regex\n";
  // Verbosity is judged at each step. In the third case "-vvv" comes after -r, so the /boot line
  // is missing; in the fourth the third -v arrives just before -i, so only the ignoring line
  // prints; in the last it comes after every step, and nothing does.
  const struct {
    strings args;
    std::string out;
  } cases[] = {
      {{"-vvv", "-w", "1", "-r", "^/boot$", "-R", "SDB", "-i", "sdb"}, boot + home + ignored},
      {{"-vvv", "-H", "-w", "1", "-r", "^/boot$", "-R", "SDB", "-i", "sdb"}, boot + home + ignored},
      {{"-w", "1", "-r", "^/boot$", "-vvv", "-R", "SDB", "-i", "sdb"}, home + ignored},
      {{"-vv", "-w", "1", "-r", "^/boot$", "-R", "SDB", "-v", "-i", "sdb"}, ignored},
      {{"-vv", "-w", "1", "-r", "^/boot$", "-R", "SDB", "-i", "sdb", "-v"}, ""},
  };
  for (const auto& c : cases) {
    // Has to exist before the selection is built, because the lines are printed by its
    // constructor.
    test::output_capture out;
    selected s(c.args);
    EXPECT_EQ(out.take(), c.out) << testing::PrintToString(c.args);
    // The list is the same for every case: verbosity changes what is printed, not what is
    // selected.
    EXPECT_EQ(names(s.paths), strings{"/boot"});
  }
}

struct refusal_case {
  strings args;
  int status;
  std::string output;
};

// The DeathTest suffix makes GoogleTest run this suite ahead of the ordinary ones.
TEST(SelectionDeathTest, EndsTheRunAtTheStepItRefuses) {
  regex_t re;
  const int rc = regcomp(&re, "[", REG_EXTENDED | REG_NOSUB);
  char reason[8192];
  // The wording of a regex error belongs to the C library, so the expected reason is obtained from
  // it at run time and not written out here.
  regerror(rc, &re, reason, sizeof reason);
  regfree(&re);
  const std::string misplaced = "DISK UNKNOWN: Options must come before paths: ";
  // Refusals of the command line end with status 3; a path that -E cannot find ends with 2, as a
  // critical finding. The case with -C shows that clearing drops the thresholds, so the next -p is
  // refused as if none had been given.
  const refusal_case cases[] = {
      {{"-p", "/"}, 3, "DISK UNKNOWN: Must set a threshold value before using -p\n"},
      {{"-w", "10%", "-c", "5%", "-C", "-p", "/"}, 3,
       "DISK UNKNOWN: Must set a threshold value before using -p\n"},
      {{"-A"}, 3, "DISK UNKNOWN: Must set a threshold value before using -r/-R\n"},
      {{"-w", "10%", "-p", "/", "-E"}, 3, "DISK UNKNOWN: Must set -E before selecting paths\n"},
      {{"-w", "10%", "-p", "/", "-g", "G"}, 3,
       "DISK UNKNOWN: Must set group value before selecting paths\n"},
      {{"-w", "1", "-i", "^/boot"}, 3,
       "DISK UNKNOWN: Paths need to be selected before using -i/-I. Use -A to select all "
       "paths explicitly\n"},
      {{"-w", "1", "-r", "["}, 3,
       std::string("DISK UNKNOWN: Could not compile regular expression - ") + reason + "\n"},
      {{"-w", "1", "-r", "^/nomatch$"}, 3,
       "DISK UNKNOWN: Regular expression did not match any path or disk - ^/nomatch$\n"},
      {{"-w", "1:0", "-p", "/"}, 3, "Range format incorrect\n"},
      {{"-E", "-w", "1", "-p", "/nowhere"}, 2, "DISK CRITICAL: /nowhere not found\n"},
      {{"/mnt/a", "-to", "5"}, 3, misplaced + "-to follows /mnt/a\n"},
      {{"10", "-w", "5"}, 3, misplaced + "-w follows 10\n"},
      {{"-w", "10", "%", "-c", "5%"}, 3,
       "DISK UNKNOWN: % is neither a number nor a path, and options must come before paths: "
       "-c follows it\n"},
  };
  for (const refusal_case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    // The selection is built inside the statement under test, so the exit happens there and the
    // loop can go on to the next case.
    EXPECT_EXIT_STDOUT({ selected s(c.args); }, c.status, c.output);
  }
}

}  // namespace
}  // namespace volprobe
