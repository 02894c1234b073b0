// SPDX-License-Identifier: GPL-3.0-or-later
#include "extraopts/extra_opts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "extraopts/extraopts.h"
#include "extraopts/test_util.h"
#include "support/exit_capture.h"

namespace volprobe {
namespace {

using test::temp_dir;

// Checks how --extra-opts arguments are replaced by options from a configuration file. A small
// table covers the dash test that decides whether a word looks like an option. The other tests
// build an owned argument vector, pass it to splice_extra_opts with argc as a variable the call
// may change, and compare the resulting words and count. They share a fixture that writes the
// files and points MERVIK_CONFIG_PATH at them.
struct option_case {
  const char* text;
  int expected;
};

TEST(IsOption2, CountsOneOrTwoLeadingDashes) {
  // A lone dash or double dash counts as an option, three dashes do not, and a null text gives 0.
  const option_case cases[] = {{nullptr, 0}, {"", 0},    {"-", 1},      {"--", 1},
                               {"-w", 1},    {"--x", 1}, {"---x", 0},   {"---", 0},
                               {"word", 0},  {"/var", 0}, {"a-b", 0}};
  for (const option_case& c : cases)
    EXPECT_EQ(looks_like_option(c.text), c.expected) << (c.text ? c.text : "(null)");
}

// When spliced, a one-letter name becomes two words, so w = 20% gives -w and 20%, while a longer
// name stays one word, as in --warning=10%.
const char* const ini_text =
    "[volprobe]\n"
    "w = 20%\n"
    "[disk1]\n"
    "warning = 10%\n"
    "critical = 5%\n"
    "[a]\n"
    "x = 1\n"
    "[b]\n"
    "y = 2\n"
    "[---x]\n"
    "dashes = 3\n";

// An argument vector as the process gets it: owned texts, null-terminated.
struct args {
  explicit args(std::vector<std::string> words) : texts(std::move(words)) {
    texts.insert(texts.begin(), "volprobe");
    // Pointers are taken only after the program name is inserted, because the insertion can move
    // the strings. texts must not change afterwards.
    for (std::string& t : texts) pointers.push_back(t.data());
    pointers.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(texts.size()); }
  std::vector<std::string> texts;
  std::vector<char*> pointers;
};

std::vector<std::string> as_words(int argc, char** argv) {
  std::vector<std::string> words(argv, argv + argc);
  EXPECT_EQ(argv[argc], nullptr);
  return words;
}

class ExtraOpts : public testing::Test {
 protected:
  void SetUp() override {
    test::write_file(dir / "plugins.ini", ini_text);
    // other.ini is not a name the search looks for, so it is reached only when an argument names
    // it.
    test::write_file(dir / "other.ini", "[volprobe]\nother = yes\n");
    setenv("MERVIK_CONFIG_PATH", dir.path().c_str(), 1);
  }
  temp_dir dir;
};

TEST_F(ExtraOpts, WithoutOccurrenceSameVector) {
  // The near misses show that the option name must match in full: neither a longer word nor an
  // abbreviation triggers an expansion.
  for (auto words : {std::vector<std::string>{}, {"-w", "10%", "--", "--extra-optsX"},
                     {"--extra-opt=a", "--extra"}}) {
    args a(words);
    int argc = a.argc();
    EXPECT_EQ(splice_extra_opts(argc, a.pointers.data(), "volprobe"), a.pointers.data());
    EXPECT_EQ(argc, a.argc());
    EXPECT_EQ(as_words(argc, a.pointers.data()), a.texts);
  }
}

struct expand_case {
  const char* name;
  std::vector<std::string> in;
  std::vector<std::string> out;  // without the program name
};

void PrintTo(const expand_case& c, std::ostream* os) { *os << c.name; }

// Section options go right after the program name, ahead of the other arguments and in order of
// occurrence. A bare --extra-opts takes the next word as its value unless that word looks like an
// option: disk1 and ---x are taken, while - and -w stay and the default section is used. A
// preceding -- does not stop the expansion.
const expand_case expand_cases[] = {
    {"SectionBetweenOptions",
     {"-w", "10%", "--extra-opts=disk1", "-c", "5%"},
     {"--warning=10%", "--critical=5%", "-w", "10%", "-c", "5%"}},
    {"TwoOccurrencesInOrder",
     {"--extra-opts=a", "-v", "--extra-opts=b"},
     {"-x", "1", "-y", "2", "-v"}},
    {"BareTakesWord", {"--extra-opts", "disk1", "-p", "/var"},
     {"--warning=10%", "--critical=5%", "-p", "/var"}},
    {"BareKeepsLoneDash", {"--extra-opts", "-"}, {"-w", "20%", "-"}},
    {"BareTakesThreeDashes", {"--extra-opts", "---x", "-v"}, {"--dashes=3", "-v"}},
    {"BareKeepsOption", {"--extra-opts", "-w", "1"}, {"-w", "20%", "-w", "1"}},
    {"BareAtEnd", {"-w", "1", "--extra-opts"}, {"-w", "20%", "-w", "1"}},
    {"EmptyValue", {"--extra-opts=", "-v"}, {"-w", "20%", "-v"}},
    {"AfterDoubleDash", {"--", "--extra-opts=a"}, {"-x", "1", "--"}},
    {"FileOnly", {"--extra-opts=@DIR/other.ini"}, {"--other=yes"}},
    {"SectionAndFile", {"--extra-opts=disk1@DIR/plugins.ini", "-v"},
     {"--warning=10%", "--critical=5%", "-v"}},
    {"Adjacent", {"--extra-opts=a", "--extra-opts=b"}, {"-x", "1", "-y", "2"}},
};

class ExtraOptsExpand : public ExtraOpts, public testing::WithParamInterface<expand_case> {};

TEST_P(ExtraOptsExpand, SplicesSectionTexts) {
  const expand_case& c = GetParam();
  std::vector<std::string> in;
  // Copied by value because the placeholder is replaced in place; one replacement is enough, as no
  // word holds DIR twice.
  for (std::string w : c.in) {
    if (size_t at = w.find("DIR"); at != std::string::npos) w.replace(at, 3, dir.path());
    in.push_back(w);
  }
  args a(in);
  int argc = a.argc();
  char** result = splice_extra_opts(argc, a.pointers.data(), "volprobe");
  EXPECT_NE(result, a.pointers.data());
  std::vector<std::string> expected = c.out;
  expected.insert(expected.begin(), "volprobe");
  EXPECT_EQ(argc, static_cast<int>(expected.size()));
  EXPECT_EQ(as_words(argc, result), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ExtraOptsExpand, testing::ValuesIn(expand_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExtraOpts, MissingSectionEndsRun) {
  args a({"-w", "1", "--extra-opts=nosuch"});
  int argc = a.argc();
  // The argument names no file, so the message shows the path found through the variable.
  EXPECT_EXIT_STDOUT(splice_extra_opts(argc, a.pointers.data(), "volprobe"), 3,
                     "Invalid section 'nosuch' in config file '" + dir / "plugins.ini" + "'\n");
}

}  // namespace
}  // namespace volprobe
