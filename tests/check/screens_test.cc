// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "check/check.h"
#include "check/command_line.h"
#include "check/screens.h"
#include "check/golden.h"
#include "runtime/usage.h"
#include "supervisor/supervisor.h"
#include "support/exit_capture.h"

namespace volprobe {
namespace {

// Capturing starts before the screen function runs, so the result is everything it wrote to
// standard output.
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
  // Puts a different timeout in force, to show that the help text does not pick it up. The
  // defaults are restored below for later tests.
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

// The options named at the head of the help screen's entries.
names help_options(const std::string& help) {
  names found;
  // Cuts the text before the examples, whose lines may also show options. Without that heading,
  // find() gives npos and the whole text is read.
  std::istringstream lines(help.substr(0, help.find("\nExamples:")));
  // An entry is indented by one to five spaces, so deeper description lines are skipped. The name
  // ends at the first character that is neither a word character nor a hyphen, so "--name=VALUE"
  // yields "--name".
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

// Every option the help screen names is one the command line takes (with
// an argument where it needs one): none is refused as unknown. --extra-opts
// is read before the command line, by the extra-options module.
TEST(Screens, TheCommandLineTakesEveryOptionOfTheHelp) {
  names named = help_options(printed(print_help));
  EXPECT_TRUE(named.erase("--extra-opts"));
  // Guards against the extraction finding next to nothing, in which case the loop below would pass
  // without testing much.
  EXPECT_GT(named.size(), 30u);
  const usage_error unknown{usage_error::form::bare, "Unknown argument"};
  // Any other error still counts as taken. A missing argument is also reported as "Unknown
  // argument", so the loop tries each option alone and then with "1".
  auto taken = [&](const std::vector<std::string>& line) {
    auto parsed = parse_command_line(line);
    const usage_error* e = std::get_if<usage_error>(&parsed);
    return !e || *e != unknown;
  };
  for (const std::string& option : named)
    EXPECT_TRUE(taken({"volprobe", option}) || taken({"volprobe", option, "1"})) << option;
}

TEST(ScreensDeathTest, UsageErrorsEndUnknown) {
  set_usage_program(progname, print_usage);
  EXPECT_EXIT_STDOUT(usage("Unknown argument"), 3, "Unknown argument\n" + test::synopsis());
  EXPECT_EXIT_STDOUT(usage4("Could not parse arguments"), 3,
                     "volprobe: Could not parse arguments\n" + test::synopsis());
}

}  // namespace
}  // namespace volprobe
