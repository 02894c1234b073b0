// SPDX-License-Identifier: GPL-3.0-or-later
// The command line through the built program: every failure exit with its
// exact output and status, the version and help screens, and the -t values.
#include <regex.h>

#include <algorithm>
#include <cctype>

#include "check/e2e/e2e.h"
#include "check/golden.h"

namespace volprobe::test {
namespace {

// The words -u takes, as its refusal lists them.
#define UNITS "bytes, kB, MB, GB, TB, KiB, MiB, GiB, TiB"

// The macro has to expand to a string literal, since it is joined to its neighbours at compile
// time. The expected line thus follows the version the tests are built with, and carries it twice.
const std::string version_line =
    "volprobe v" VOLPROBE_VERSION " (mervik-plugins " VOLPROBE_VERSION ")\n";

// Adds no line end: each caller puts its own "\n" in `msg`, because the tests compare the output
// to the last byte.
std::string unknown(const std::string& msg) { return "DISK UNKNOWN: " + msg; }

// The usage synopsis the program prints after usage errors and in -h.
const std::string synopsis = read_fixture("screens/usage.txt");

// The system's text for an expression that does not compile.
std::string regex_error(const std::string& expr, int flags) {
  // The text is asked of the C library at run time rather than written out, as its wording differs
  // between systems. Callers pass the flags that go with the option under test, such as REG_ICASE
  // for -R.
  regex_t re;
  int rc = regcomp(&re, expr.c_str(), flags);
  // Starts empty, so an expression that does compile gives "". regerror cuts a longer text to the
  // buffer and ends it with a null.
  char buf[8192] = "";
  // Only a successful regcomp leaves something to free; after a failure `re` serves just as the
  // argument of regerror.
  if (rc != 0)
    regerror(rc, &re, buf, sizeof buf);
  else
    regfree(&re);
  return buf;
}

// A test name made of the letters and digits of `text` ("_" for the rest).
std::string name_of(const std::string& text) {
  std::string n;
  // The cast matters: isalnum is undefined for a negative value, which a plain char can hold for
  // bytes above 127.
  for (char c : text) n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  // An empty argument list or value still needs some text for its name; the first row of Failures
  // becomes "0_empty".
  return n.empty() ? "empty" : n;
}

// Joins the arguments with spaces and hands the result to the overload above: {"-t", "30", "-h"}
// becomes "-t 30 -h" and then "_t_30__h".
std::string name_of(const std::vector<std::string>& args) {
  std::string joined;
  for (const std::string& a : args) joined += (joined.empty() ? "" : " ") + a;
  return name_of(joined);
}

struct failure_case {
  std::vector<std::string> args;
  std::string out;
  int status;
  // Rows that leave this out demand an empty standard error. When it is true, some text must be
  // there, but its wording is not compared.
  bool complaint_on_stderr = false;
};

// googletest finds this by the type's namespace and uses it to show the parameter of a failed row.
// The quotes keep arguments that are empty or hold spaces readable.
std::ostream& operator<<(std::ostream& os, const failure_case& c) {
  os << "volprobe";
  for (const std::string& a : c.args) os << " '" << a << "'";
  return os;
}

// No sandbox is set up for these rows, so each must give the same output on whatever machine runs
// it.
class Failures : public ::testing::TestWithParam<failure_case> {};

TEST_P(Failures, PrintExactlyAndExit) {
  const failure_case& c = GetParam();
  // -A selects from the system's mount table.
  if (std::find(c.args.begin(), c.args.end(), "-A") != c.args.end())
    VOLPROBE_REQUIRE_SYSTEM_TABLE("/");
  // A single run serves all the checks below. They are EXPECT rather than ASSERT, so a wrong text
  // does not hide a wrong status or stray error output.
  run_result r = run_volprobe(c.args);
  EXPECT_EQ(r.out, c.out) << r;
  EXPECT_EQ(r.exit_status, c.status) << r;
  if (c.complaint_on_stderr)
    EXPECT_FALSE(r.err.empty()) << r;
  else
    EXPECT_EQ(r.err, "") << r;
}

// Must stay below `synopsis`: objects at namespace scope in one source file are initialised in the
// order of their definitions, and this one copies that text.
const std::string usage_unknown = "Unknown argument\n" + synopsis;
const std::string bad_timeout = "volprobe: Timeout value must be a positive integer\n" + synopsis;
const std::string bad_state =
    "volprobe: Timeout result must be a valid state name (OK, WARNING, "
    "CRITICAL, UNKNOWN) or integer (0-3).\n" +
    synopsis;

// Most rows exit 3; an inaccessible path is the critical state, 2, and -V exits 0. Several rows
// turn on order: -p needs a threshold before it, -C after the thresholds makes -p refused again,
// and -E or -g must precede the paths. "-?" prints the same as "-Z" but leaves standard error
// empty.
INSTANTIATE_TEST_SUITE_P(
    Table, Failures,
    ::testing::Values(
        failure_case{{}, "volprobe: Could not parse arguments\n" + synopsis, 3},
        failure_case{{"-Z"}, usage_unknown, 3, true},
        failure_case{{"--no-such-option"}, usage_unknown, 3, true},
        failure_case{{"-w"}, usage_unknown, 3, true},
        failure_case{{"-w", "10%", "-c"}, usage_unknown, 3, true},
        failure_case{{"-?"}, usage_unknown, 3},
        failure_case{{"-p", "/"}, unknown("Must set a threshold value before using -p\n"), 3},
        failure_case{{"-r", "."}, unknown("Must set a threshold value before using -r/-R\n"), 3},
        failure_case{{"-R", "."}, unknown("Must set a threshold value before using -r/-R\n"), 3},
        failure_case{{"-A"}, unknown("Must set a threshold value before using -r/-R\n"), 3},
        failure_case{{"-w", "10%", "-c", "5%", "-C", "-p", "/"},
                     unknown("Must set a threshold value before using -p\n"),
                     3},
        failure_case{{"-w", "10%", "-c", "5%", "-p", "/", "-E"},
                     unknown("Must set -E before selecting paths\n"),
                     3},
        failure_case{{"-w", "10%", "-c", "5%", "-p", "/", "-g", "grp"},
                     unknown("Must set group value before selecting paths\n"),
                     3},
        failure_case{{"-i", "^/boot"},
                     unknown("Paths need to be selected before using -i/-I. Use -A to "
                             "select all paths explicitly\n"),
                     3},
        failure_case{{"-w", "1", "-I", "x"},
                     unknown("Paths need to be selected before using -i/-I. Use -A to "
                             "select all paths explicitly\n"),
                     3},
        failure_case{{"-w", "1", "-c", "1", "-r", "["},
                     unknown("Could not compile regular expression - " +
                             regex_error("[", REG_EXTENDED | REG_NOSUB) + "\n"),
                     3},
        failure_case{{"-w", "1", "-c", "1", "-R", "a{1"},
                     unknown("Could not compile regular expression - " +
                             regex_error("a{1", REG_EXTENDED | REG_ICASE | REG_NOSUB) + "\n"),
                     3},
        failure_case{{"-w", "1", "-c", "1", "-A", "-i", "("},
                     unknown("Could not compile regular expression - " +
                             regex_error("(", REG_EXTENDED | REG_NOSUB) + "\n"),
                     3},
        failure_case{{"-w", "1", "-c", "1", "-r", "^volprobe-matches-nothing$"},
                     unknown("Regular expression did not match any path or disk - "
                             "^volprobe-matches-nothing$\n"),
                     3},
        failure_case{{"-w", "1", "-R", "^VOLPROBE-MATCHES-NOTHING$"},
                     unknown("Regular expression did not match any path or disk - "
                             "^VOLPROBE-MATCHES-NOTHING$\n"),
                     3},
        failure_case{{"-u", "gb"}, "DISK UNKNOWN: unit type gb not known, expected one of " UNITS "\n", 3},
        failure_case{{"-u", "Bytes"}, "DISK UNKNOWN: unit type Bytes not known, expected one of " UNITS "\n", 3},
        failure_case{{"-w", "10%", "-c", "5%", "-p", "/volprobe/no/such/path"},
                     "DISK CRITICAL - /volprobe/no/such/path is not accessible: No such "
                     "file or directory\n",
                     2},
        failure_case{{"-w", "20:10", "-p", "/"}, "Range format incorrect\n", 3},
        failure_case{{"-t", "0"}, bad_timeout, 3}, failure_case{{"-t", "20:foo"}, bad_state, 3},
        failure_case{{"-V"}, version_line, 0}, failure_case{{"-V", "-Z"}, version_line, 0},
        // Options are handled left to right: the first error ends the run.
        failure_case{{"-u", "gb", "-t", "0"}, "DISK UNKNOWN: unit type gb not known, expected one of " UNITS "\n", 3},
        failure_case{{"-Z", "-h"}, usage_unknown, 3, true},
        failure_case{{"-Z", "-V"}, usage_unknown, 3, true}),
    [](const auto& info) { return std::to_string(info.index) + "_" + name_of(info.param.args); });

// The -t values that end the run, each with its message.
class BadTimeouts : public ::testing::TestWithParam<std::pair<std::string, bool>> {};

// The bad value stands first, followed by options that are valid by themselves, so the message can
// only come from -t. The exact comparison also shows that no status line is printed for /.
TEST_P(BadTimeouts, EndWithTheUsageError) {
  auto [value, is_state] = GetParam();
  run_result r = run_volprobe({"-t", value, "-w", "10%", "-p", "/"});
  EXPECT_EQ(r.out, is_state ? bad_state : bad_timeout) << "-t '" << value << "'\n" << r;
  EXPECT_EQ(r.exit_status, 3);
}

using timeout_case = std::pair<std::string, bool>;  // value, is a state error

// 2147483648 is one more than a 32-bit int holds. "0:OK" fails on its number, while "abc:foo",
// wrong in both halves, must report the state. The index in the names is needed: "-5" and "+5"
// both turn into "_5", and become "1__5" and "4__5".
INSTANTIATE_TEST_SUITE_P(
    Table, BadTimeouts,
    ::testing::Values(timeout_case{"0", false}, timeout_case{"-5", false},
                      timeout_case{"5.5", false}, timeout_case{"5x", false},
                      timeout_case{"+5", false}, timeout_case{"2147483648", false},
                      timeout_case{"99999999999999999999", false}, timeout_case{"abc", false},
                      timeout_case{"0:OK", false}, timeout_case{"20:4", true},
                      timeout_case{"20:DEPENDENT", true}, timeout_case{"20:01", true},
                      timeout_case{"20:foo", true}, timeout_case{"abc:foo", true},
                      timeout_case{":foo", true}),
    [](const auto& info) { return std::to_string(info.index) + "_" + name_of(info.param.first); });

TEST(Version, LineNamesProgramAndPackage) {
  run_result r = run_volprobe({"--version"});
  ASSERT_EQ(r.exit_status, 0) << r;
  // In an extended expression the escaped parentheses are literal and the plain ones capture, so
  // groups 1 and 2 are the two versions.
  std::string pattern = "^volprobe v([^ ]+) \\(mervik-plugins ([^ ]+)\\)\n$";
  regex_t re;
  ASSERT_EQ(regcomp(&re, pattern.c_str(), REG_EXTENDED), 0);
  regmatch_t m[3];
  ASSERT_EQ(regexec(&re, r.out.c_str(), 3, m, 0), 0) << r;
  regfree(&re);
  // The offsets are a start and an end, hence the subtraction for the length. Group 1 starts at
  // 10, right after "volprobe v".
  EXPECT_EQ(r.out.substr(m[1].rm_so, m[1].rm_eo - m[1].rm_so),
            r.out.substr(m[2].rm_so, m[2].rm_eo - m[2].rm_so));
  // The pattern accepts any version as long as both places agree; this ties it to the one the
  // tests were built with.
  EXPECT_EQ(r.out, version_line);
}

// The whole help screen, as the screen test has it (tests/fixtures/screens).
void expect_help_screen(const std::string& out) { EXPECT_EQ(out, help_screen()); }

// The names of these variants carry no index, so a new argument list must differ from the others
// in its letters, digits or length once turned into a name.
class Help : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(Help, ShowsTheWholeScreenAndExitsZero) {
  run_result r = run_volprobe(GetParam());
  EXPECT_EQ(r.exit_status, 0) << r;
  EXPECT_EQ(r.err, "");
  expect_help_screen(r.out);
}

// The timeout entry shows 10 after -t 30; -h before an unknown option wins.
INSTANTIATE_TEST_SUITE_P(Variants, Help,
                         ::testing::Values(std::vector<std::string>{"-h"},
                                           std::vector<std::string>{"--help"},
                                           std::vector<std::string>{"-t", "30", "-h"},
                                           std::vector<std::string>{"-h", "-Z"},
                                           std::vector<std::string>{"-h", "-V"}),
                         [](const auto& info) { return name_of(info.param); });

// The -t values that are accepted leave an ordinary run.
class GoodTimeouts : public e2e, public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(GoodTimeouts, RunNormally) {
  // An ASSERT inside use_mtab only leaves that helper; the wrapper makes its failure end this test
  // too.
  ASSERT_NO_FATAL_FAILURE(use_mtab("basic.mtab"));
  std::vector<std::string> args = GetParam();
  // The path goes last because -p is refused until a threshold is set, and every row brings "-w
  // 1".
  args.insert(args.end(), {"-p", "@ROOT@/small"});
  // The disk has 8 MiB with 5 free, so a warning level of 1 free leaves the state OK. The
  // performance data counts used space, which turns that level into 8 - 1 = 7; the critical field
  // stays empty.
  expect_run(args, "DISK OK - free space:" + small_text + "| /tmp/volprobe-e2e/small=3MiB;7;;0;8\n",
             0);
}

// The state may be a name in either case or a digit, and number or state may be empty. Text after
// a second colon does not end the run, nor do "1-2" and " 7", unlike "5x" and "+5" in BadTimeouts.
// The last two rows put "-to" at the front and at the back.
INSTANTIATE_TEST_SUITE_P(Table, GoodTimeouts,
                         ::testing::Values(std::vector<std::string>{"-t", "30", "-w", "1"},
                                           std::vector<std::string>{"-t", "30:WARNING", "-w", "1"},
                                           std::vector<std::string>{"-t", "30:warning", "-w", "1"},
                                           std::vector<std::string>{"-t", "30:1", "-w", "1"},
                                           std::vector<std::string>{"-t", ":UNKNOWN", "-w", "1"},
                                           std::vector<std::string>{"-t", "::", "-w", "1"},
                                           std::vector<std::string>{"-t", ":", "-w", "1"},
                                           std::vector<std::string>{"-t", "20:", "-w", "1"},
                                           std::vector<std::string>{"-t", "20::OK", "-w", "1"},
                                           std::vector<std::string>{"-t", "20:OK:x", "-w", "1"},
                                           std::vector<std::string>{"-t", "1-2", "-w", "1"},
                                           std::vector<std::string>{"-t", " 7", "-w", "1"},
                                           std::vector<std::string>{"--timeout=15", "-w", "1"},
                                           std::vector<std::string>{"-to", "5", "-w", "1"},
                                           std::vector<std::string>{"-w", "1", "-to", "5"}),
                         [](const auto& info) {
                           return std::to_string(info.index) + "_" + name_of(info.param);
                         });

// "-to" as a whole argument is "-t"; "-to5" is -t with the value "o5".
TEST_F(e2e, ToIsRewrittenOnlyAsAWholeArgument) {
  ASSERT_NO_FATAL_FAILURE(use_mtab("basic.mtab"));
  run_result r = run({"-w", "1", "-to", "0", "-p", "@ROOT@/small"});
  EXPECT_EQ(r.out, bad_timeout) << r;
  EXPECT_EQ(r.exit_status, 3);
  // Were this rewritten as well, it would be -t with the value 5, which the rows above show to be
  // accepted; the error proves that "o5" was read as the value.
  r = run({"-w", "1", "-to5", "-p", "@ROOT@/small"});
  EXPECT_EQ(r.out, bad_timeout) << r;
  EXPECT_EQ(r.exit_status, 3);
}

}  // namespace
}  // namespace volprobe::test
