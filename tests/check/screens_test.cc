// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "check/check.h"
#include "check/options.h"
#include "check/screens.h"
#include "check/golden.h"
#include "runtime/usage.h"
#include "supervisor/supervisor.h"
#include "support/exit_capture.h"

namespace volprobe {
namespace {

std::string printed(void (*screen)()) {
  test::output_capture out;
  screen();
  return out.take();
}

TEST(Screens, SynopsisAndHelpMatchTheirFiles) {
  EXPECT_EQ(printed(print_usage), test::synopsis());
  EXPECT_EQ(printed(print_help), test::help_screen());
}

TEST(Screens, HelpShowsTheDefaultTimeoutWhatever_t_Said) {
  supervisor::change_settings({30, 1, 0});
  EXPECT_EQ(printed(print_help), test::help_screen());
  supervisor::change_settings({});
}

TEST(Screens, RevisionLine) {
  test::output_capture out;
  print_revision("prog", "9.9");
  EXPECT_EQ(out.take(),
            "prog v9.9 (mervik-plugins " VOLPROBE_VERSION ")\n");
}

using names = std::set<std::string>;

// The options of the program's own getopt table, short and long ("-k",
// "--kilobytes").
names table_options() {
  names found;
  for (const option& o : long_option_table()) found.insert(std::string("--") + o.name);
  for (char c : short_option_letters())
    if (c != '+' && c != ':' && c != '?') found.insert(std::string("-") + c);
  return found;
}

// The options named at the head of the help screen's entries.
names help_options(const std::string& help) {
  names found;
  std::istringstream lines(help.substr(0, help.find("\nExamples:")));
  const std::regex entry("^ {1,5}-.*"), name("^(--?[A-Za-z][\\w-]*)");
  for (std::string line; std::getline(lines, line);) {
    if (!std::regex_match(line, entry)) continue;
    std::istringstream parts(line);
    for (std::string part; std::getline(parts, part, ',');) {
      std::smatch m;
      const std::string trimmed = part.substr(part.find_first_not_of(' '));
      if (std::regex_search(trimmed, m, name)) found.insert(m[1].str());
    }
  }
  return found;
}

// Every option the parser takes has an entry on the help screen, and the
// help names no other, but for --extra-opts (read before the table, by the
// extra-options module) and -q/--quiet (an undocumented spelling of -e).
TEST(Screens, HelpNamesEveryOptionOfTheTable) {
  names expected = table_options();
  expected.erase("-q");
  expected.erase("--quiet");
  expected.insert("--extra-opts");
  EXPECT_EQ(help_options(printed(print_help)), expected);
}

TEST(ScreensDeathTest, UsageErrorsEndUnknown) {
  set_usage_program(progname, print_usage);
  EXPECT_EXIT_STDOUT(usage("Unknown argument"), 3, "Unknown argument\n" + test::synopsis());
  EXPECT_EXIT_STDOUT(usage4("Could not parse arguments"), 3,
                     "volprobe: Could not parse arguments\n" + test::synopsis());
}

}  // namespace
}  // namespace volprobe
