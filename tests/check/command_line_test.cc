// SPDX-License-Identifier: GPL-3.0-or-later
// The command line as a pure function: argument vectors in, the settings,
// the selecting steps in the order typed or the usage error out.
#include "check/command_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "extraopts/extraopts.h"
#include "supervisor/supervisor.h"
#include "support/temp_dir.h"

namespace volprobe {
namespace {

// The words -u takes, as its refusal lists them.
#define UNITS "bytes, kB, MB, GB, TB, KiB, MiB, GiB, TiB"

using strings = std::vector<std::string>;
using kind = selection_step::kind;

std::variant<command_line, usage_error> parse(const strings& args) {
  // The parser expects the program name first, as in argv, so an empty `args` stands for a command
  // typed without arguments.
  strings line{"volprobe"};
  line.insert(line.end(), args.begin(), args.end());
  return parse_command_line(line);
}

// The line read, failing the test on a usage error.
command_line read(const strings& args) {
  auto parsed = parse(args);
  if (const usage_error* e = std::get_if<usage_error>(&parsed)) {
    // The failure is recorded without ending the test, since a fatal assertion cannot be used in a
    // function that returns a value. The caller goes on with a default command_line, so further
    // mismatches may follow from this one.
    ADD_FAILURE() << testing::PrintToString(args) << " refused: " << e->message;
    return {};
  }
  return std::get<command_line>(std::move(parsed));
}

// A step written short: its kind and text (and `after` for a misplaced
// option).
std::string shown(const selection_step& s) {
  // Indexed by the enumerator's value, so the names must stand in the order of
  // selection_step::kind. A kind added in the middle there shifts the names after it here.
  static constexpr const char* names[] = {"threshold", "path",  "match",      "ignore",
                                          "group",     "exact", "clear",      "positional",
                                          "misplaced"};
  std::string out = names[static_cast<int>(s.what)];
  if (s.what == kind::threshold) {
    // Indexed by the value of the step's option in the same way. The last two name the used-space
    // percentages given as bare numbers, which have no option letter.
    static constexpr const char* options[] = {" -w", " -c", " -W", " -K", " used-w", " used-c"};
    out += options[static_cast<int>(s.option)];
  }
  // Case matters to the match unless REG_ICASE is set, and only these two kinds have flags worth
  // showing: -r gives "match", -A gives "match icase .*".
  if (s.what == kind::match || s.what == kind::ignore)
    out += (s.regex_flags & REG_ICASE) ? " icase" : "";
  // Empty parts are left out, so a step such as "clear" or "exact" is compared as the bare word.
  if (!s.text.empty()) out += " " + s.text;
  if (!s.after.empty()) out += " after " + s.after;
  return out;
}

strings shown_steps(const command_line& line) {
  strings out;
  for (const selection_step& s : line.steps) out.push_back(shown(s));
  return out;
}

struct steps_case {
  const char* what;
  strings args;
  strings steps;
};

// Bare numbers fill the used-space warning, then the critical threshold, until a path or a third
// positional comes. So "80 90 /" gives used-w 80, used-c 90 and the path /, while in "80 / 90" the
// 90 comes too late and is dropped. In "-w 10 % -c 5% -v" the stray % is the first positional, so
// reading options ends there and the step names -c, the first option after it.
const steps_case steps_cases[] = {
    {"options in the order typed",
     {"-w", "10%", "-p", "/", "-c", "5%", "--path=/var", "-W", "20", "-K", "10"},
     {"threshold -w 10%", "path /", "threshold -c 5%", "path /var",
      "threshold -W 20", "threshold -K 10"}},
    {"repetition stays",
     {"-w", "1", "-w", "2", "-p", "/", "-p", "/"},
     {"threshold -w 1", "threshold -w 2", "path /", "path /"}},
    {"-C between sets",
     {"-g", "G", "-w", "1", "-A", "-C", "-E", "-c", "2", "-r", "^/$", "-I", "BOOT", "-i", "x"},
     {"group G", "threshold -w 1", "match icase .*", "clear", "exact",
      "threshold -c 2", "match ^/$", "ignore icase BOOT", "ignore x"}},
    {"groups and long spellings",
     {"--group=A", "--ereg-path=a", "--eregi-partition=b", "--ignore-eregi-path=c",
      "--ignore-ereg-partition=d", "--exact-match", "--clear", "--all"},
     {"group A", "match a", "match icase b", "ignore icase c", "ignore d", "exact", "clear",
      "match icase .*"}},
    {"two numbers then a path",
     {"-w", "10%", "80", "90", "/"},
     {"threshold -w 10%", "threshold used-w 80",
      "threshold used-c 90", "positional /"}},
    {"one number then a path", {"80", "/", "90"}, {"threshold used-w 80", "positional /"}},
    {"a path, a number after it is ignored", {"/", "80"}, {"positional /"}},
    {"a third number is the path", {"80", "90", "70"},
     {"threshold used-w 80", "threshold used-c 90", "positional 70"}},
    {"a lone dash is no option", {"/", "-"}, {"positional /"}},
    {"an option after a positional, as typed", {"/mnt/a", "-to", "5"},
     {"misplaced -to after /mnt/a"}},
    {"the first option after the positional is named", {"-w", "10", "%", "-c", "5%", "-v"},
     {"threshold -w 10", "misplaced -c after %"}},
    {"after --, an option text is positional", {"-w", "1", "--", "-x"},
     {"threshold -w 1", "positional -x"}},
};

TEST(CommandLine, SelectingStepsInTheOrderTyped) {
  for (const steps_case& c : steps_cases) EXPECT_EQ(shown_steps(read(c.args)), c.steps) << c.what;
}

// The misplaced option becomes a step for the caller to deal with, and the settings keep their
// defaults: neither -v nor -H takes effect after the path.
TEST(CommandLine, OptionsAfterAPositionalAreNotRead) {
  const command_line line = read({"/", "-v", "-H"});
  EXPECT_EQ(line.format.verbose, 0);
  EXPECT_FALSE(line.format.human_output);
}

TEST(CommandLine, RunWideSettings) {
  const command_line line = read({"-e", "-M", "-n", "-H", "-f", "-l", "--skip-fake-fs",
                                  "--inode-perfdata", "--combined-thresholds", "-v",
                                  "--verbose", "-x", "/dev/sda1", "-X", "nfs", "-N", "ext4",
                                  "--ignore-missing"});
  const report_format& f = line.format;
  EXPECT_TRUE(f.errors_only && f.label_by_device && f.newlines && f.human_output &&
              f.freespace_ignore_reserved && f.inode_perfdata && f.combined_thresholds);
  // Short and long spellings add to one count, here one of each.
  EXPECT_EQ(f.verbose, 2);
  EXPECT_TRUE(line.filters.local_only && line.filters.skip_fake_fs &&
              line.filters.ignore_missing);
  // -l alone does not ask for remote filesystems to be queried; -L below sets both flags.
  EXPECT_FALSE(line.filters.stat_remote_fs);
  EXPECT_TRUE(line.filters.exclude_device_list.contains("/dev/sda1"));
  // Only nfs is typed. The other two types are excluded by default, and -X must add to that list,
  // not replace it.
  for (const char* type : {"nfs", "iso9660", "fuse.gvfsd-fuse"})
    EXPECT_TRUE(line.filters.exclude_type_list.matches(type)) << type;
  EXPECT_TRUE(line.filters.include_type_list.matches("ext4"));
  // None of these options depends on its place among the paths, so none may leave a step behind.
  EXPECT_TRUE(line.steps.empty());

  const command_line q = read({"-q", "-L"});
  EXPECT_TRUE(q.format.errors_only && q.filters.stat_remote_fs && q.filters.local_only);
  EXPECT_FALSE(q.filters.ignore_missing);
}

// One rule for the -vvv trace, wherever -v and -H stand.
TEST(CommandLine, TraceIsThreeVerboseWithoutHuman) {
  // Three or more -v turn the trace on, counted across clusters and separate options, and -H turns
  // it off whether it comes before or after them.
  const std::pair<strings, bool> cases[] = {
      {{"-vv"}, false},        {{"-vvv"}, true},         {{"-v", "-v", "-v"}, true},
      {{"-vvv", "-H"}, false}, {{"-H", "-vvvv"}, false}, {{"-vvvv"}, true},
  };
  for (const auto& [args, trace] : cases)
    EXPECT_EQ(read(args).format.trace, trace) << testing::PrintToString(args);
}

TEST(CommandLine, UnitsLastOneWins) {
  // The spellings with and without "i" share binary factors: GB is 1024 * 1024 * 1024 =
  // 1073741824, and MB equals MiB. The name still differs, as it is what the report prints. -k and
  // -m take part in the same last-one-wins rule as -u, and without any of them the unit is MiB.
  const std::pair<strings, unit> cases[] = {
      {{"-v"}, {"MiB", 1048576}},
      {{"-u", "GB"}, {"GB", 1073741824}},
      {{"-u", "bytes"}, {"B", 1}},
      {{"--units=TiB"}, {"TiB", 1099511627776}},
      {{"-k"}, {"kB", 1024}},
      {{"-k", "-u", "MiB", "-m"}, {"MB", 1048576}},
      {{"-m", "-u", "KiB"}, {"KiB", 1024}},
  };
  for (const auto& [args, expected] : cases)
    EXPECT_EQ(read(args).format.output_unit, expected) << testing::PrintToString(args);
}

struct settings_case {
  // The expected values follow in the order the rows give them: seconds, state, query timeout,
  // keep-going.
  strings args;
  int interval, state, query;
  bool keep_going;
};

TEST(CommandLine, TimeoutSettingsWhereverTheyStand) {
  // Each -t is applied on top of the settings read so far, so "-t 5 -t :WARNING" keeps the 5 and
  // changes only the state, and "-t :OK -t 8" keeps OK. Where a row gives no value, the defaults
  // of timeout_settings show: 10 seconds, CRITICAL, no query timeout. After -- the second -t is a
  // positional, so the 3 stands.
  const settings_case cases[] = {
      {{"-w", "10%", "-p", "/", "-t", "3:UNKNOWN"}, 3, STATE_UNKNOWN, 0, false},
      {{"-p", "/", "--query-timeout=2", "-t", "4"}, 4, STATE_CRITICAL, 2, false},
      {{"-to", "5"}, 5, STATE_CRITICAL, 0, false},
      {{"-vt3"}, 3, STATE_CRITICAL, 0, false},
      {{"--timeout=5", "--time", "6"}, 6, STATE_CRITICAL, 0, false},
      {{"--query", "7", "--keep-going"}, 10, STATE_CRITICAL, 7, true},
      {{"-t", "5", "-t", ":WARNING"}, 5, STATE_WARNING, 0, false},
      {{"-t", ":OK", "-t", "8"}, 8, STATE_OK, 0, false},
      {{"-t", "3", "--", "-t", "9"}, 3, STATE_CRITICAL, 0, false},
  };
  for (const settings_case& c : cases) {
    const run_settings s = read(c.args).settings;
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(s.timeouts.interval, c.interval);
    EXPECT_EQ(s.timeouts.state, c.state);
    EXPECT_EQ(s.timeouts.query_timeout, c.query);
    EXPECT_EQ(s.keep_going, c.keep_going);
  }
}

// Under --keep-going the run bounds each query itself: the supervisor gets
// no query cut-off.
TEST(CommandLine, KeepGoingTakesTheQueryCutOffFromTheSupervisor) {
  // Without --keep-going the 4 seconds go to the supervisor and the run keeps 0; with it they
  // change sides. When no query timeout is given, the expected values fit half the run's interval,
  // rounded down but at least 1: 9 gives 4, 1 gives 1, and the default 10 gives 5.
  const struct {
    strings args;
    int supervised_query, kept;
  } cases[] = {
      {{"--query-timeout=4"}, 4, 0},
      {{"--query-timeout=4", "--keep-going"}, 0, 4},
      {{"--keep-going", "-t", "9"}, 0, 4},
      {{"--keep-going", "-t", "1"}, 0, 1},
      {{"--keep-going"}, 0, 5},
  };
  for (const auto& c : cases) {
    const run_settings s = read(c.args).settings;
    EXPECT_EQ(s.supervised().query_timeout, c.supervised_query) << testing::PrintToString(c.args);
    // Only the query cut-off moves; the supervisor still bounds the whole run by the same
    // interval.
    EXPECT_EQ(s.supervised().interval, s.timeouts.interval);
    EXPECT_EQ(s.kept_query_seconds(), c.kept) << testing::PrintToString(c.args);
  }
}

struct refusal_case {
  strings args;
  usage_error error;
};

TEST(CommandLine, UsageErrorsAreValuesAtTheFirstFault) {
  using form = usage_error::form;
  const std::string seconds = "Timeout value must be a positive integer";
  // Reading stops at the first fault, so a good "-t 4" does not make up for "-t abc", and -h after
  // --bogus is never reached. In "-to5" the value is "o5", which is no number, whereas "-to 5" is
  // accepted above. Unit names are case-sensitive, hence gb and Bytes are refused. The hint
  // repeats a misspelt option as typed, with "=5" when the value is attached and without it when
  // the value is a separate word.
  const refusal_case cases[] = {
      {{}, {form::named, "Could not parse arguments"}},
      {{"-to5"}, {form::named, seconds}},
      {{"-t", "abc", "-t", "4"}, {form::named, seconds}},
      {{"-t", "5:BAD"},
       {form::named,
        "Timeout result must be a valid state name (OK, WARNING, CRITICAL, UNKNOWN) or "
        "integer (0-3)."}},
      {{"--query-timeout=0"}, {form::named, "Query timeout value must be a positive integer"}},
      {{"-u", "gb"}, {form::unknown, "DISK UNKNOWN: unit type gb not known, expected one of " UNITS}},
      {{"-u", "Bytes", "-Z"}, {form::unknown, "DISK UNKNOWN: unit type Bytes not known, expected one of " UNITS}},
      {{"-?"}, {form::bare, "Unknown argument"}},
      {{"--bogus", "-h"}, {form::bare, "Unknown argument"}},
      {{"--wrning=5"}, {form::bare, "Unknown argument --wrning=5, did you mean --warning?"}},
      {{"--critcal", "5"}, {form::bare, "Unknown argument --critcal, did you mean --critical?"}},
      {{"--warning"}, {form::bare, "Unknown argument"}},
      {{"-w"}, {form::bare, "Unknown argument"}},
  };
  for (const refusal_case& c : cases) {
    auto parsed = parse(c.args);
    // A fatal assertion, because std::get on the next line would throw if the line had been
    // accepted.
    ASSERT_TRUE(std::holds_alternative<usage_error>(parsed)) << testing::PrintToString(c.args);
    EXPECT_EQ(std::get<usage_error>(parsed), c.error) << testing::PrintToString(c.args);
  }
}

TEST(CommandLine, HelpAndVersionEndTheReadingWhereTheyStand) {
  // Help and version win only over what follows them: the unknown option and the bad unit here are
  // never looked at. In the refusal cases the fault comes first and wins instead.
  EXPECT_EQ(read({"-h", "--bogus"}).action, line_action::help);
  EXPECT_EQ(read({"-V", "-u", "gb"}).action, line_action::version);
  EXPECT_EQ(read({"-w", "1", "--help"}).action, line_action::help);
  EXPECT_EQ(read({"-w", "1"}).action, line_action::check);
}

// An --extra-opts section is spliced in after the program name and feeds
// the same reading: its options read as if typed first.
TEST(CommandLine, ExtraOptsSpliceReadsAsTypedFirst) {
  test::temp_dir dir;
  ASSERT_TRUE(dir.error().empty()) << dir.error();
  const std::string ini = dir.path() + "/plugins.ini";
  {
    std::FILE* f = std::fopen(ini.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // Each key becomes the long option of that name, so these lines stand for --warning=5%,
    // --timeout=4 and --path=/srv.
    std::fputs("[disk]\nwarning=5%\ntimeout=4\npath=/srv\n", f);
    // Closing writes out the buffered text, which must be in the file before splice_extra_opts
    // reads it.
    std::fclose(f);
  }
  strings typed{"volprobe", "-w", "10%", "--extra-opts=disk@" + ini, "-p", "/"};
  std::vector<char*> argv;
  // The pointers lead into the strings of `typed`, so that vector must outlive argv and must not
  // change from here on.
  for (std::string& a : typed) argv.push_back(a.data());
  // argv ends with a null pointer as a real one does; argc is taken from `typed`, so it does not
  // count it.
  argv.push_back(nullptr);
  int argc = static_cast<int>(typed.size());
  char** spliced = splice_extra_opts(argc, argv.data(), "volprobe");
  // argc now has to be the length of the spliced vector, which is longer than the typed one, so
  // the call above must have updated it.
  auto parsed = parse_command_line(strings(spliced, spliced + argc));
  ASSERT_TRUE(std::holds_alternative<command_line>(parsed));
  const command_line& line = std::get<command_line>(parsed);
  // The section's options come before "-w 10%" though --extra-opts was typed after it, and the
  // --extra-opts argument itself leaves no step.
  EXPECT_EQ(shown_steps(line), (strings{"threshold -w 5%", "path /srv",
                                        "threshold -w 10%", "path /"}));
  EXPECT_EQ(line.settings.timeouts.interval, 4);
}

TEST(CommandLine, ReadingLeavesTheSupervisorAlone) {
  // The result is dropped on purpose: what counts is that parsing returns the timeouts and does
  // not put them in force. The values differ from the defaults in all three fields, so a stray
  // change_settings call would show below.
  read({"-t", "3:WARNING", "--query-timeout=2"});
  const supervisor::timeout_settings in_force = supervisor::settings_in_force();
  EXPECT_EQ(in_force.interval, 10);
  EXPECT_EQ(in_force.state, STATE_CRITICAL);
  EXPECT_EQ(in_force.query_timeout, 0);
}

}  // namespace
}  // namespace volprobe
