// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <regex.h>

#include <optional>
#include <string>
#include <vector>

#include "check/options.h"
#include "check/screens.h"
#include "check/golden.h"
#include "runtime/runtime.h"
#include "runtime/usage.h"
#include "supervisor/supervisor.h"
#include "support/exit_capture.h"

namespace volprobe {
namespace {

using text = std::optional<std::string>;
using strings = std::vector<std::string>;

// A modifiable argument vector with the program name in front.
struct arguments {
  // Owns the characters that `pointers` refers to, so it must not grow or be reassigned once the
  // constructor has run.
  strings store;
  // One pointer for each string in `store`, then a closing null, the layout that main() receives.
  std::vector<char*> pointers;

  explicit arguments(const strings& args) : store{"volprobe"} {
    store.insert(store.end(), args.begin(), args.end());
    // Pointers are taken only after the insertion above is complete. Growing the vector can move
    // its strings, and a short string may keep its characters inside the object, so a pointer
    // taken earlier could dangle.
    for (std::string& a : store) pointers.push_back(a.data());
    pointers.push_back(nullptr);
  }
  // Counts the program name but not the closing null, as argc does: {"-w", "10%"} gives 3.
  int count() const { return static_cast<int>(store.size()); }
  char** vector() { return pointers.data(); }
};

// The options with the inventory they select from: the system's table,
// unread until a -p reads it, or the fixture table, read.
struct settings : check_options {
  mount_inventory mounts;
  settings() = default;
  explicit settings(const char* table) : mounts(table) { mounts.read(); }
};

const char* const fixture_table = VOLPROBE_FIXTURE_DIR "/check/seed.mtab";

// Runs one command line through the option reader and returns its result. Options that end the run
// do not return here, so the tests for those go through EXPECT_EXIT_STDOUT.
int parse(settings& s, const strings& args) {
  // Being static, this keeps the argument vectors of earlier calls too. Since it holds
  // unique_ptrs, growing it moves only the owners, and a vector already handed out stays at its
  // address.
  static std::vector<std::unique_ptr<arguments>> alive;  // records may refer to them
  alive.push_back(std::make_unique<arguments>(args));
  return process_arguments(s, s.mounts, alive.back()->count(), alive.back()->vector());
}

const path_parameter& find(settings& s, const char* name) {
  const auto it = s.paths.find(name);
  EXPECT_NE(it, s.paths.end()) << name;
  return *it;
}

// Keeps the order of the list, so comparing the result with a literal checks the order of the
// records as well as their names.
strings names(const path_list& paths) {
  strings out;
  for (const path_parameter& p : paths) out.push_back(p.name);
  return out;
}

TEST(ProcessArguments, NoArgumentIsAFailure) {
  settings s;
  EXPECT_EQ(parse(s, {}), -1);
  // An empty line is turned down before the default type exclusions are filled in. The next test
  // finds them present after an ordinary option.
  EXPECT_TRUE(s.exclude_type_list.empty());
}

// How many of `names` the set holds: all of them when it holds no other.
size_t holds(const name_list& list, const strings& names) {
  size_t held = 0;
  for (const std::string& name : names) held += list.contains(name) ? 1 : 0;
  // A size mismatch returns a number no expectation here uses. If the set has 3 entries and 2 were
  // named, the result is 1003, so the failure message also shows the real size.
  return list.size() == names.size() ? held : list.size() + 1000;
}

TEST(ProcessArguments, ExcludesTheIso9660AndGvfsTypes) {
  settings s;
  EXPECT_EQ(parse(s, {"-w", "10%"}), 1);
  EXPECT_EQ(holds(s.exclude_type_list, {"fuse.gvfsd-fuse", "iso9660"}), 2u);
}

// The text of `kind` at `level`, or null.
std::optional<std::string> text_at(const threshold_texts& texts, threshold_level level,
                                   threshold_kind kind) {
  const auto& t = texts.at(level, kind);
  return t ? std::optional<std::string>(t->text) : std::nullopt;
}

// One command line and the six texts it should leave behind. An empty optional means that no text
// of that kind and level was stored.
struct threshold_case {
  strings args;
  text warn_units, crit_units, warn_pct, crit_pct, warn_inodes, crit_inodes;
};

// A trailing % sends a -w or -c value to the percentage kind, and a plain number goes to the units
// kind. The stored text gains a leading "@" unless it has one: "10%" and "@10%" both end as
// "@10%". The inode options have a single kind, so "20" becomes "@20" there without needing a
// percent sign.
TEST(ProcessArguments, ThresholdTexts) {
  const threshold_case cases[] = {
      {{"-w", "10%", "-c", "5%"}, {}, {}, "@10%", "@5%", {}, {}},
      {{"-w", "@10%", "-c", "@5%"}, {}, {}, "@10%", "@5%", {}, {}},
      {{"-w", "100", "-c", "50"}, "@100", "@50", {}, {}, {}, {}},
      {{"--warning=100", "--critical", "5%"}, "@100", {}, {}, "@5%", {}, {}},
      {{"-W", "20", "--icritical=@10%"}, {}, {}, {}, {}, "@20", "@10%"},
  };
  for (const threshold_case& c : cases) {
    // Texts accumulate in the settings, so a shared object would carry the thresholds of one case
    // into the next.
    settings s;
    ASSERT_EQ(parse(s, c.args), 1);
    EXPECT_EQ(text_at(s.texts, threshold_level::warning, threshold_kind::freespace_units), c.warn_units) << c.args[0];
    EXPECT_EQ(text_at(s.texts, threshold_level::critical, threshold_kind::freespace_units), c.crit_units) << c.args[0];
    EXPECT_EQ(text_at(s.texts, threshold_level::warning, threshold_kind::freespace_percent), c.warn_pct) << c.args[0];
    EXPECT_EQ(text_at(s.texts, threshold_level::critical, threshold_kind::freespace_percent), c.crit_pct) << c.args[0];
    EXPECT_EQ(text_at(s.texts, threshold_level::warning, threshold_kind::freeinodes_percent), c.warn_inodes) << c.args[0];
    EXPECT_EQ(text_at(s.texts, threshold_level::critical, threshold_kind::freeinodes_percent), c.crit_inodes) << c.args[0];
    // Thresholds alone select nothing. Only a path, whether by option or by position, is expected
    // to set this flag in these tests.
    EXPECT_FALSE(s.paths_selected);
  }
}

struct unit_case {
  strings args;
  const char* units;
  uint64_t mult;
};

// The -u, -k and -m options write the same setting, so the last on the line decides: "-k -u MiB
// -m" ends as MB. The decimal-looking names are binary multiples too, with GB being 1073741824
// bytes, and a line that names no unit gets MiB.
TEST(ProcessArguments, UnitsLastOneWins) {
  const unit_case cases[] = {
      {{"-v"}, "MiB", 1048576},
      {{"-u", "GB"}, "GB", 1073741824},
      {{"-u", "bytes"}, "B", 1},
      {{"--units=TiB"}, "TiB", 1099511627776},
      {{"-u", "KiB"}, "KiB", 1024},
      {{"-k"}, "kB", 1024},
      {{"-k", "-u", "MiB", "-m"}, "MB", 1048576},
      {{"-m", "-u", "TB"}, "TB", 1099511627776},
  };
  for (const unit_case& c : cases) {
    settings s;
    ASSERT_EQ(parse(s, c.args), 1);
    EXPECT_EQ(s.output_unit.name, c.units) << c.args.back();
    EXPECT_EQ(s.output_unit.bytes, c.mult) << c.args.back();
  }
}

struct positional_case {
  strings args;
  text warn_used, crit_used;
  strings paths;
};

// Numbers in front are read as used-space warning, then critical, and the next argument is the
// path. In "80 90 70" both levels are already filled, so 70 becomes a path. In "/ 80" the path
// comes first and the 80 is left alone, just as the second of two paths is.
TEST(ProcessArguments, PositionalThresholdsAndPath) {
  const positional_case cases[] = {
      {{"80", "90", "/"}, "80", "90", {"/"}},
      {{"80", "/"}, "80", {}, {"/"}},
      {{"/", "80"}, {}, {}, {"/"}},
      {{"/home", "/var"}, {}, {}, {"/home"}},
      {{"-w", "10%", "-c", "5%", "/", "-"}, {}, {}, {"/"}},
      {{"80", "90", "70"}, "80", "90", {"70"}},
  };
  for (const positional_case& c : cases) {
    settings s;
    ASSERT_EQ(parse(s, c.args), 1);
    EXPECT_EQ(text_at(s.texts, threshold_level::warning, threshold_kind::usedspace_percent), c.warn_used) << c.args[0];
    EXPECT_EQ(text_at(s.texts, threshold_level::critical, threshold_kind::usedspace_percent), c.crit_used) << c.args[0];
    EXPECT_EQ(names(s.paths), c.paths) << c.args[0];
    EXPECT_TRUE(s.paths_selected);
    EXPECT_EQ(s.verbose, 0) << "options after the first positional are not read";
    // A positional path is only recorded while parsing. This differs from -p, whose record already
    // has its mount entry when parsing returns.
    EXPECT_EQ(s.paths.begin()->best_match, nullptr) << "resolved by the run";
  }
}

// The record made for the positional path gets the thresholds gathered so far from both sources.
// The used-space text stays "80", without the "@" that is put before free-space texts.
TEST(ProcessArguments, PositionalPathTakesThresholdsBeforeIt) {
  settings s;
  ASSERT_EQ(parse(s, {"-w", "10%", "80", "/"}), 1);
  const path_parameter& p = *s.paths.begin();
  EXPECT_EQ((*p.limits)[threshold_kind::freespace_percent].warning_string, text("@10%"));
  EXPECT_EQ((*p.limits)[threshold_kind::usedspace_percent].warning_string, text("80"));
}

TEST(ProcessArguments, RunWideFlags) {
  settings s;
  ASSERT_EQ(parse(s, {"-e", "-M", "-n", "-H", "-f", "-l", "--skip-fake-fs", "--inode-perfdata",
                      "--combined-thresholds", "-v", "--verbose", "-x", "/dev/sda1", "-X",
                      "nfs", "-N", "ext4"}),
            1);
  EXPECT_TRUE(s.errors_only && s.label_by_device && s.newlines && s.human_output &&
              s.freespace_ignore_reserved && s.local_only && s.skip_fake_fs &&
              s.inode_perfdata && s.combined_thresholds);
  // -l restricts the run to local file systems and leaves this off, while -L, tested below, turns
  // on both flags.
  EXPECT_FALSE(s.stat_remote_fs);
  // -v and --verbose are counted together, one step for each occurrence.
  EXPECT_EQ(s.verbose, 2);
  EXPECT_EQ(holds(s.exclude_device_list, {"/dev/sda1"}), 1u);
  // -X adds to the two default exclusions instead of replacing them, which makes three.
  EXPECT_EQ(holds(s.exclude_type_list, {"nfs", "fuse.gvfsd-fuse", "iso9660"}), 3u);
  EXPECT_EQ(holds(s.include_type_list, {"ext4"}), 1u);

  settings q;
  ASSERT_EQ(parse(q, {"-q", "-L"}), 1);
  EXPECT_TRUE(q.errors_only && q.stat_remote_fs && q.local_only);
}

TEST(ProcessArguments, TimeoutAndTheToForm) {
  settings s;
  // The settings in force, which the alarm is armed with.
  auto in_force = supervisor::settings_in_force;
  // "-to" as an argument of its own is taken as the timeout option, with its value in the next
  // argument.
  ASSERT_EQ(parse(s, {"-to", "5"}), 1);
  EXPECT_EQ(in_force().interval, 5);
  ASSERT_EQ(parse(s, {"--timeout=7:WARNING"}), 1);
  EXPECT_EQ(in_force().interval, 7);
  EXPECT_EQ(in_force().state, STATE_WARNING);
  ASSERT_EQ(parse(s, {"--query-timeout=3"}), 1);
  EXPECT_EQ(in_force().query_timeout, 3);
  // The same settings object is parsed into again, yet the 7 seconds and the WARNING state of the
  // previous line are gone, because this line gave only a query timeout.
  EXPECT_EQ(in_force().interval, 10) << "each command line starts from the defaults";
  EXPECT_EQ(in_force().state, STATE_CRITICAL);
  ASSERT_EQ(parse(s, {"--query-timeout", "4"}), 1);
  EXPECT_EQ(in_force().query_timeout, 4);
  // The timeout settings belong to the process, not to `s`. They are put back to the defaults
  // because later tests expect an interval of 10.
  supervisor::change_settings({});
}

// The scan has to split the line just as the option loop would. In "-x -t -t 2" the first -t is
// the value of -x, so the timeout is 2. In "-vt3" the t follows v in one cluster. Scanning stops
// at "--" or at the first positional, which is why the later "-t 9" has no effect.
TEST(CommandLineTimeouts, TheWholeLineAsTheOptionLoopReadsIt) {
  // The expected values merge over the line: "-t 5 -t :WARNING" keeps the 5 and changes only the
  // state. A value with one bad half is dropped whole, so "5:BAD" leaves the interval at its
  // default of 10.
  const struct {
    strings args;
    int interval, state, query;
  } cases[] = {
      {{"-w", "10%", "-p", "/", "-t", "3:UNKNOWN"}, 3, STATE_UNKNOWN, 0},
      {{"-p", "/", "--query-timeout=2", "-t", "4"}, 4, STATE_CRITICAL, 2},
      {{"-vt3"}, 3, STATE_CRITICAL, 0},
      {{"-vt", "4:1"}, 4, STATE_WARNING, 0},
      {{"--timeout=5", "--time", "6"}, 6, STATE_CRITICAL, 0},
      {{"--query", "7"}, 10, STATE_CRITICAL, 7},
      {{"-t", "5", "-t", ":WARNING"}, 5, STATE_WARNING, 0},
      {{"-t", ":OK", "-t", "8"}, 8, STATE_OK, 0},
      {{"-x", "-t", "-t", "2"}, 2, STATE_CRITICAL, 0},
      {{"-t", "3", "--", "-t", "9"}, 3, STATE_CRITICAL, 0},
      {{"-t", "3", "/tmp", "-t", "9"}, 3, STATE_CRITICAL, 0},
      // What the option loop refuses is left out, and not reported here.
      {{"-t", "abc", "-t", "4"}, 4, STATE_CRITICAL, 0},
      {{"-t", "5:BAD"}, 10, STATE_CRITICAL, 0},
      {{"-t", "abc:UNKNOWN"}, 10, STATE_CRITICAL, 0},
      {{"--query-timeout=1", "--query-timeout=0", "--query-timeout=x"}, 10, STATE_CRITICAL, 1},
      {{"-Z", "--e", "--bogus", "-t", "2"}, 2, STATE_CRITICAL, 0},
      {{"-t"}, 10, STATE_CRITICAL, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    arguments a(c.args);
    // Both streams are captured, since the scan must stay silent even about values it refuses.
    // Reporting them is left to the option loop.
    test::output_capture out, err(STDERR_FILENO);
    const supervisor::timeout_settings v = command_line_timeouts(a.count(), a.vector());
    EXPECT_EQ(err.take(), "");
    EXPECT_EQ(out.take(), "");
    EXPECT_EQ(v.interval, c.interval);
    EXPECT_EQ(v.state, c.state);
    EXPECT_EQ(v.query_timeout, c.query);
    // Strings are rebuilt through the pointers the scan was given and compared with a fresh copy,
    // so both a reordered vector and edited characters show up. The closing null is left out
    // because no string can be built from it.
    EXPECT_EQ(arguments(c.args).store, strings(a.pointers.begin(), a.pointers.end() - 1))
        << "the vector was changed";
  }
  // The scan returns its findings and applies nothing. These checks also depend on earlier tests
  // having restored the defaults.
  EXPECT_EQ(supervisor::settings_in_force().interval, 10) << "the settings were changed";
  EXPECT_EQ(supervisor::settings_in_force().state, STATE_CRITICAL);
  EXPECT_EQ(supervisor::settings_in_force().query_timeout, 0);
}

// The third argument is the starting point: interval 20, state 3, query timeout 5. The line names
// only a state, so WARNING replaces the 3 and the other two pass through.
TEST(CommandLineTimeouts, WhatTheLineLeavesUnsetComesFromTheSettingsGiven) {
  arguments a({"-t", ":WARNING"});
  const supervisor::timeout_settings v = command_line_timeouts(a.count(), a.vector(), {20, 3, 5});
  EXPECT_EQ(v.interval, 20);
  EXPECT_EQ(v.state, STATE_WARNING);
  EXPECT_EQ(v.query_timeout, 5);
}

TEST(ProcessArgumentsDeathTest, ToGluedToItsValueIsNotRewritten) {
  // The usage error prints the program name and the synopsis, so both are registered before the
  // failing call.
  set_usage_program(progname, print_usage);
  settings s;
  // Only a separate "-to" gets the special reading. Glued together, this is -t with the value
  // "o5", which is not a number.
  EXPECT_EXIT_STDOUT(parse(s, {"-to5"}), 3,
                     "volprobe: Timeout value must be a positive integer\n" + test::synopsis());
}

TEST(ProcessArguments, PathRecordsResolveAndRepeatReplaces) {
  settings s(fixture_table);
  // The first -p makes a record for / with 10% and no group. -C clears the thresholds and lets -g
  // be used again, which would otherwise be refused after a selection. The second selection of /
  // then replaces the record instead of adding another.
  ASSERT_EQ(parse(s, {"-w", "10%", "-p", "/", "-C", "-g", "G", "-w", "20%", "--path=/"}), 1);
  ASSERT_EQ(names(s.paths), strings{"/"});
  const path_parameter& p = *s.paths.begin();
  ASSERT_TRUE(p.group);
  EXPECT_EQ(*p.group, "G");
  EXPECT_EQ((*p.limits)[threshold_kind::freespace_percent].warning_string, text("@20%"));
  ASSERT_NE(p.best_match, nullptr);
  EXPECT_EQ(p.best_match->mount_dir, "/");
  EXPECT_TRUE(s.paths_selected);
}

// A range that cannot be parsed is stored without complaint and matters only when a path record
// needs it. Here / was selected while 10% was in force, and no selection follows the bad text, so
// parsing succeeds. The death test below shows "-w 1:0 -p /" ending the run.
TEST(ProcessArguments, ARejectedTextCountsOnlyWhenARecordTakesIt) {
  settings s;
  ASSERT_EQ(parse(s, {"-w", "10%", "-p", "/", "-w", "5:1%", "-c", "3%"}), 1);
  const auto& warning =
      s.texts.at(threshold_level::warning, threshold_kind::freespace_percent);
  ASSERT_TRUE(warning);
  // The text is kept as written, with the "@" added, even though no range came of it: its end of 1
  // lies below its start of 5.
  EXPECT_EQ(warning->text, "@5:1%");
  EXPECT_FALSE(warning->parsed) << "end below start";
  EXPECT_FALSE(s.texts.range_of(threshold_level::warning, threshold_kind::freespace_percent));
  const std::optional<range> critical =
      s.texts.range_of(threshold_level::critical, threshold_kind::freespace_percent);
  ASSERT_TRUE(critical);
  // The stored text is "@3%", and the "@" makes the range alert on values inside it, up to 3.
  EXPECT_TRUE(critical->alert_inside);
  EXPECT_EQ(critical->end, 3);
}

TEST(ProcessArguments, ClearAllowsExactMatchAgain) {
  settings s;
  // -E is refused once a path is selected, unless -C comes between them as it does here. The
  // record for / survives the clearing.
  ASSERT_EQ(parse(s, {"-w", "10%", "-c", "5%", "-p", "/", "-C", "-E", "-w", "1", "-c", "1",
                      "-p", "/tmp"}),
            1);
  EXPECT_TRUE(s.exact_match);
  EXPECT_EQ(names(s.paths), (strings{"/", "/tmp"}));
  EXPECT_EQ((*find(s, "/tmp").limits)[threshold_kind::freespace_units].warning_string, text("@1"));
  // The percentages were cleared before /tmp was selected, so its record holds only the unit
  // thresholds given after -C.
  EXPECT_FALSE((*find(s, "/tmp").limits)[threshold_kind::freespace_percent].warning);
}

// With no path selected yet, -C first gives each mount entry a record with the thresholds and
// group in force, and only then clears them.
TEST(ProcessArguments, ClearSeedsEveryMountEntryBeforeASelection) {
  settings s(fixture_table);
  ASSERT_EQ(parse(s, {"-w", "10%", "-c", "5%", "-g", "G", "-C", "-E"}), 1);
  EXPECT_EQ(s.paths.size(), 10u);
  for (const path_parameter& p : s.paths) {
    ASSERT_TRUE(p.group);
    EXPECT_EQ(*p.group, "G");
    // Compares addresses, not characters: the records point to one stored name.
    EXPECT_EQ(p.group, s.paths.begin()->group) << "one name shared";
    EXPECT_EQ((*p.limits)[threshold_kind::freespace_percent].critical_string, text("@5%"));
    EXPECT_EQ(p.best_match->mount_dir, p.name);
  }
  EXPECT_EQ(find(s, "/home").best_match->device, "/dev/sdb1");
  EXPECT_FALSE(text_at(s.texts, threshold_level::warning, threshold_kind::freespace_percent) || text_at(s.texts, threshold_level::critical, threshold_kind::freespace_percent) || s.group);
  // Seeding the records does not count as a selection, which is why the -E after -C is still
  // accepted.
  EXPECT_FALSE(s.paths_selected);
  EXPECT_TRUE(s.exact_match);
}

TEST(ProcessArguments, AllThenIgnoreByResolvedEntry) {
  struct ignore_case {
    strings args;
    strings remaining;
  };
  // Patterns are tried on the device as well as the mount point: "sda" drops / and /boot, whose
  // names do not contain it, and "^proc$" can match only a device, as mount points begin with a
  // slash. -I ignores case, so "^/SYS" removes the three /sys entries. Dropping the last record is
  // not an error.
  const ignore_case cases[] = {
      {{"-i", "^/boot"}, {"/proc", "/", "/run", "/sys", "/sys/fs/cgroup",
                          "/sys/fs/cgroup/memory", "/home", "/dev", "/mnt/nfs"}},
      {{"-i", "sda"}, {"/proc", "/run", "/sys", "/sys/fs/cgroup", "/sys/fs/cgroup/memory",
                       "/home", "/dev", "/mnt/nfs"}},
      {{"-I", "^/SYS", "--ignore-ereg-path=^proc$"},
       {"/", "/run", "/boot", "/home", "/dev", "/mnt/nfs"}},
      {{"-i", "^/sys", "-i", "."}, {}},
  };
  for (const ignore_case& c : cases) {
    settings s(fixture_table);
    strings args{"-w", "1", "-c", "1", "-A"};
    // The ignore options go after -A because they need an existing selection and otherwise end the
    // run.
    args.insert(args.end(), c.args.begin(), c.args.end());
    ASSERT_EQ(parse(s, args), 1);
    EXPECT_EQ(names(s.paths), c.remaining) << c.args[1];
    EXPECT_TRUE(s.paths_selected);
  }
}

TEST(ProcessArguments, RegexSelectionTraceLines) {
  settings s(fixture_table);
  test::output_capture out;
  // "SDB" finds /home through its device /dev/sdb1, without regard to case. The -i then removes
  // that record again, so the trace shows it both selected and ignored.
  ASSERT_EQ(parse(s, {"-v", "-v", "-v", "-w", "1", "-c", "1", "-r", "^/boot$", "-R", "SDB",
                      "-i", "sdb"}),
            1);
  EXPECT_EQ(out.take(),
            "/dev/sda2 /boot matching expression ^/boot$\n"
            "/dev/sdb1 /home matching expression SDB\n"
            "ignoring /home matching regex\n");
  EXPECT_EQ(names(s.paths), strings{"/boot"});
}

// A command line with the exit status and the complete standard output expected from it.
struct failure_case {
  strings args;
  int status;
  std::string output;
};

TEST(ProcessArgumentsDeathTest, EndsTheRunAtTheFailingOption) {
  set_usage_program(progname, print_usage);
  regex_t re;
  // The same broken pattern is compiled here to get the system library's own wording for the
  // error, which differs between C libraries and so cannot be written into the table.
  int rc = regcomp(&re, "[", REG_EXTENDED | REG_NOSUB);
  char reason[8192];
  regerror(rc, &re, reason, sizeof reason);

  const std::string unknown = "Unknown argument\n" + test::synopsis();
  // Options take effect one at a time, so the order within a case matters. "--bogus -h" fails
  // before help is reached, while "-V --bogus" prints the version and ends with 0. In "-w 10% -c
  // 5% -C -p /" the clearing has removed the thresholds that -p requires.
  const failure_case cases[] = {
      {{"-p", "/"}, 3, "DISK UNKNOWN: Must set a threshold value before using -p\n"},
      {{"-w", "10%", "-c", "5%", "-C", "-p", "/"}, 3,
       "DISK UNKNOWN: Must set a threshold value before using -p\n"},
      {{"-A"}, 3, "DISK UNKNOWN: Must set a threshold value before using -r/-R\n"},
      {{"-w", "10%", "-c", "5%", "-p", "/", "-E"}, 3,
       "DISK UNKNOWN: Must set -E before selecting paths\n"},
      {{"-w", "10%", "-p", "/", "-g", "G"}, 3,
       "DISK UNKNOWN: Must set group value before selecting paths\n"},
      {{"-w", "1", "-i", "^/boot"}, 3,
       "DISK UNKNOWN: Paths need to be selected before using -i/-I. Use -A to select all "
       "paths explicitly\n"},
      {{"-w", "1", "-c", "1", "-r", "["}, 3,
       std::string("DISK UNKNOWN: Could not compile regular expression - ") + reason + "\n"},
      {{"-w", "1", "-c", "1", "-r", "^/nomatch$"}, 3,
       "DISK UNKNOWN: Regular expression did not match any path or disk - ^/nomatch$\n"},
      {{"-u", "gb"}, 3, "unit type gb not known\n"},
      {{"-u", "Bytes"}, 3, "unit type Bytes not known\n"},
      {{"-w", "1", "-p", "/nonexistent-volprobe-path"}, 2,
       "DISK CRITICAL - /nonexistent-volprobe-path is not accessible: No such file or "
       "directory\n"},
      {{"-w", "1:0", "-p", "/"}, 3, "Range format incorrect\n"},
      {{"-?"}, 3, unknown},
      {{"--bogus", "-h"}, 3, unknown},
      {{"-w"}, 3, unknown},
      {{"-V", "--bogus"}, 0, "volprobe v" VOLPROBE_VERSION " (mervik-plugins " VOLPROBE_VERSION ")\n"},
  };
  for (const failure_case& c : cases) {
    // Some cases have a single argument, so the second is added to the trace only when there is
    // one.
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    EXPECT_EXIT_STDOUT(
        {
          settings s(fixture_table);
          parse(s, c.args);
        },
        c.status, c.output);
  }
  regfree(&re);
}

// The reverse order, "--bogus -h", is among the failures above: whichever option comes first ends
// the run.
TEST(ProcessArgumentsDeathTest, HelpBeforeAnUnknownOptionWins) {
  settings s;
  EXPECT_EXIT_STDOUT(parse(s, {"-h", "--bogus"}), 0, test::help_screen());
}

}  // namespace
}  // namespace volprobe
