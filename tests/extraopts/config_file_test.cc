// SPDX-License-Identifier: GPL-3.0-or-later
#include "extraopts/config_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "extraopts/test_util.h"
#include "support/exit_capture.h"

namespace volprobe {
namespace {

using test::temp_dir;
using test::write_file;

// Checks the configuration reader from file search to option texts and failure exits. One fixture
// fills a temporary directory with candidate files and compares the path find_config_file picks; a
// second writes a sample file and compares the options read from it. The failure table builds on
// the second fixture and runs its cases in a child process, matching exit status and output. Apart
// from one test of the real environment variable, the variable's value and the fixed paths are
// passed in as arguments, which keeps the results independent of the host.
const char* const no_paths[] = {nullptr};
// C++ has no zero-length arrays, so the span takes its pointer from a one-element array and has
// length 0; the null entry is outside it.
constexpr std::span<const char* const> no_fixed_paths(no_paths, 0);

// Search order: MERVIK_CONFIG_PATH pieces, each with both names, then the
// fixed paths; the first candidate that exists wins.
class FindConfigFile : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"a", "b", "c", "fixed"}) std::filesystem::create_directory(dir / d);
  }
  void touch(const std::string& name) { write_file(dir / name, "[volprobe]\nw=1\n"); }
  // env always arrives as a non-null pointer, so this helper can express an empty variable but not
  // an unset one.
  std::optional<std::string> find(const std::string& env, std::vector<std::string> fixed = {}) {
    std::vector<const char*> paths;
    for (const std::string& p : fixed) paths.push_back(p.c_str());
    // The pointers in paths refer to these strings. Moving the vector hands over its buffer and
    // leaves the strings at their addresses, so the pointers stay valid.
    stored_fixed = std::move(fixed);
    return find_config_file({env.c_str(), paths});
  }
  temp_dir dir;
  std::vector<std::string> stored_fixed;
};

TEST_F(FindConfigFile, PluginsIniComesBeforeMervikPluginsIni) {
  touch("b/mervik-plugins.ini");
  touch("b/plugins.ini");
  EXPECT_EQ(find(dir / "a" + ":" + dir / "b"), dir / "b/plugins.ini");
}

// Directory a holds only the second name and b only the first, so a result from a proves that both
// names are tried in one directory before the next.
TEST_F(FindConfigFile, DirectoriesAreTriedInOrderBeforeNames) {
  touch("a/mervik-plugins.ini");
  touch("b/plugins.ini");
  EXPECT_EQ(find(dir / "a" + ":" + dir / "b"), dir / "a/mervik-plugins.ini");
}

TEST_F(FindConfigFile, EmptyPiecesAreSkipped) {
  touch("c/plugins.ini");
  EXPECT_EQ(find("::" + dir / "a" + "::" + dir / "c" + ":"), dir / "c/plugins.ini");
}

// The search adds its own slash after the piece and returns the path without normalising it.
TEST_F(FindConfigFile, TrailingSlashGivesDoubleSlash) {
  touch("a/plugins.ini");
  EXPECT_EQ(find(dir / "a/"), dir / "a//plugins.ini");
}

// The search asks only whether a candidate exists. A directory therefore hides the regular file
// after it, and rejecting it is left to the reading step.
TEST_F(FindConfigFile, FirstExistingCandidateWinsEvenIfDirectory) {
  std::filesystem::create_directory(dir / "a/plugins.ini");
  touch("a/mervik-plugins.ini");
  EXPECT_EQ(find(dir / "a"), dir / "a/plugins.ini");
}

// Covers three ways to reach the fixed list: a directory without either name, an empty variable
// and a null one. first.ini is never created, so second.ini wins.
TEST_F(FindConfigFile, FixedPathsWhenVariableYieldsNothing) {
  touch("fixed/second.ini");
  touch("fixed/third.ini");
  std::vector<std::string> fixed = {dir / "fixed/first.ini", dir / "fixed/second.ini",
                                    dir / "fixed/third.ini"};
  EXPECT_EQ(find(dir / "a", fixed), dir / "fixed/second.ini");
  EXPECT_EQ(find("", fixed), dir / "fixed/second.ini");
  std::vector<const char*> unset_paths = {fixed[0].c_str(), fixed[1].c_str(), fixed[2].c_str()};
  EXPECT_EQ(find_config_file({nullptr, unset_paths}), dir / "fixed/second.ini");
}

TEST_F(FindConfigFile, VariableWinsOverFixedPaths) {
  touch("fixed/first.ini");
  touch("b/plugins.ini");
  EXPECT_EQ(find(dir / "b", {dir / "fixed/first.ini"}), dir / "b/plugins.ini");
}

TEST_F(FindConfigFile, NothingExists) {
  EXPECT_EQ(find(dir / "a" + ":" + dir / "b", {dir / "fixed/none.ini"}), std::nullopt);
  EXPECT_EQ(find_config_file({nullptr, no_fixed_paths}), std::nullopt);
}

// A comment may precede the first header, while an option there is an error. Blanks around the
// equals sign are dropped, and a one-letter name gets one dash: c=5% becomes -c=5%, warning = 10%
// becomes --warning=10%.
const char* const ini_text =
    "; options of the disk check\n"
    "[volprobe]\n"
    "warning = 10%\n"
    "c=5%\n"
    "[disk1]\n"
    "p = /var\n";

// Reading through a named file, the search and standard input.
class GetDefaults : public testing::Test {
 protected:
  void SetUp() override { write_file(dir / "plugins.ini", ini_text); }
  temp_dir dir;
};

TEST_F(GetDefaults, NamedFileAndSection) {
  std::string locator = "disk1@" + dir / "plugins.ini";
  EXPECT_EQ(get_defaults(locator.c_str(), "volprobe", {nullptr, no_fixed_paths}),
            (option_list{"-p=/var"}));
}

TEST_F(GetDefaults, DefaultSectionFromSearchedFile) {
  EXPECT_EQ(get_defaults(nullptr, "volprobe", {dir.path().c_str(), no_fixed_paths}),
            (option_list{"--warning=10%", "-c=5%"}));
  EXPECT_EQ(get_defaults("", "volprobe", {dir.path().c_str(), no_fixed_paths}),
            (option_list{"--warning=10%", "-c=5%"}));
}

TEST_F(GetDefaults, FixedPathFromInjectedList) {
  std::string fixed = dir / "plugins.ini";
  const char* paths[] = {"/nonexistent/volprobe.ini", fixed.c_str()};
  EXPECT_EQ(get_defaults("disk1", "volprobe", {nullptr, paths}), (option_list{"-p=/var"}));
}

TEST_F(GetDefaults, PublicEntryUsesTheVariable) {
  // section_options takes no search argument, so the directory has to come from the process
  // environment.
  setenv("MERVIK_CONFIG_PATH", dir.path().c_str(), 1);
  EXPECT_EQ(section_options("disk1", "volprobe"), (option_list{"-p=/var"}));
}

// An empty section before the @ selects the default one. The child puts the file on descriptor 0
// and reports through its exit status whether that descriptor is still open after reading.
TEST_F(GetDefaults, DashReadsStandardInput) {
  EXPECT_EXIT_STDOUT(
      {
        int fd = open((dir / "plugins.ini").c_str(), O_RDONLY);
        dup2(fd, STDIN_FILENO);
        for (const std::string& o : get_defaults("@-", "volprobe", {nullptr, no_fixed_paths}))
          std::printf("%s\n", o.c_str());
        // Standard input stays open.
        std::exit(fcntl(STDIN_FILENO, F_GETFD) == -1 ? 1 : 0);
      },
      0, "--warning=10%\n-c=5%\n");
}

// Every failure ends the run UNKNOWN with one line on standard output.
struct failure_case {
  const char* name;
  std::string locator;                 // "@DIR" stands for the temp directory
  const char* env;                     // MERVIK_CONFIG_PATH, "DIR" likewise
  // Runs in the child, so closing or replacing standard input there leaves the test process
  // untouched; a null entry means no preparation.
  std::function<void(const std::string&)> setup;
  std::string expected;                // "DIR" stands for the temp directory
};

void PrintTo(const failure_case& c, std::ostream* os) { *os << c.name; }

// Replaces each DIR, so with /tmp/x the text DIR/a:DIR becomes /tmp/x/a:/tmp/x. The search
// restarts at the beginning after each replacement, so dir must not contain DIR itself.
std::string with_dir(std::string text, const std::string& dir) {
  for (size_t at; (at = text.find("DIR")) != std::string::npos;) text.replace(at, 3, dir);
  return text;
}

// failure_cases copies this text and the next during its own initialisation, so both must be
// defined above it.
const std::string not_regular =
    "Can't read config file. Requested path is not a regular file.\n";
const std::string cannot_find = "Cannot find config file in any standard location.\n";

// The link case is refused although its target is a regular file. A missing path gives the
// system's error text instead, and volprobe@ with nothing after the @ falls back to the search.
const failure_case failure_cases[] = {
    {"SymbolicLinkToRegularFile", "@DIR/link.ini", nullptr,
     [](const std::string& d) { symlink((d + "/plugins.ini").c_str(), (d + "/link.ini").c_str()); },
     not_regular},
    {"Directory", "@DIR", nullptr, nullptr, not_regular},
    {"Fifo", "@DIR/fifo.ini", nullptr,
     [](const std::string& d) { mkfifo((d + "/fifo.ini").c_str(), 0644); }, not_regular},
    {"CharacterDevice", "@/dev/null", nullptr, nullptr, not_regular},
    {"MissingFile", "@DIR/missing.ini", nullptr, nullptr,
     "Can't read config file DIR/missing.ini: No such file or directory\n"},
    {"MissingDirectory", "@DIR/none/plugins.ini", nullptr, nullptr,
     "Can't read config file DIR/none/plugins.ini: No such file or directory\n"},
    {"EmptyFilePart", "volprobe@", nullptr, nullptr, cannot_find},
    {"NothingFound", "", "DIR/none", nullptr,
     "Cannot find config file in any standard location. Looked for plugins.ini and "
     "mervik-plugins.ini in each directory of MERVIK_CONFIG_PATH (\"DIR/none\").\n"},
    {"FirstCandidateIsDirectory", "", "DIR/a:DIR",
     [](const std::string& d) {
       // Creates a as well. The search stops at this directory and the run fails, although the
       // next piece, DIR, holds the valid plugins.ini from SetUp.
       std::filesystem::create_directories(d + "/a/plugins.ini");
     },
     not_regular},
    {"SectionMissing", "nosuch@DIR/plugins.ini", nullptr, nullptr,
     "Invalid section 'nosuch' in config file 'DIR/plugins.ini'\n"},
    {"SectionMissingInSearchedFile", "nosuch", "DIR", nullptr,
     "Invalid section 'nosuch' in config file 'DIR/plugins.ini'\n"},
    {"SectionOnlyComments", "@DIR/comments.ini", nullptr,
     [](const std::string& d) { write_file(d + "/comments.ini", "[volprobe]\n; w=1\n"); },
     "Invalid section 'volprobe' in config file 'DIR/comments.ini'\n"},
    {"TextBeforeHeader", "@DIR/bad.ini", nullptr,
     [](const std::string& d) { write_file(d + "/bad.ini", "w=1\n[volprobe]\n"); },
     "Config file error\n"},
    {"LineWithoutEquals", "@DIR/bad.ini", nullptr,
     [](const std::string& d) { write_file(d + "/bad.ini", "[volprobe]\nwarning\n"); },
     "Config file error\n"},
    {"StandardInputClosed", "@-", nullptr, [](const std::string&) { close(STDIN_FILENO); },
     "Can't read config file: Bad file descriptor\n"},
    {"StandardInputWithoutSection", "disk2@-", nullptr,
     [](const std::string& d) {
       int fd = open((d + "/plugins.ini").c_str(), O_RDONLY);
       dup2(fd, STDIN_FILENO);
     },
     "Invalid section 'disk2' in config file '-'\n"},
};

class GetDefaultsFailure : public GetDefaults,
                           public testing::WithParamInterface<failure_case> {};

TEST_P(GetDefaultsFailure, EndsRunUnknown) {
  const failure_case& c = GetParam();
  std::string locator = with_dir(c.locator, dir.path());
  std::string env = c.env ? with_dir(c.env, dir.path()) : "";
  // Keeps an unset variable (null) distinct from an empty one, since the two may lead to different
  // messages. search only points into env, which must outlive it.
  config_search search{c.env ? env.c_str() : nullptr, no_fixed_paths};
  EXPECT_EXIT_STDOUT(
      {
        if (c.setup) c.setup(dir.path());
        get_defaults(locator.c_str(), "volprobe", search);
      },
      3, with_dir(c.expected, dir.path()));
}

INSTANTIATE_TEST_SUITE_P(Cases, GetDefaultsFailure, testing::ValuesIn(failure_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace volprobe
