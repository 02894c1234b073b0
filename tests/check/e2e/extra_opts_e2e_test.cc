// SPDX-License-Identifier: GPL-3.0-or-later
// --extra-opts through the built program: options read from a real ini file
// (named, or found through MERVIK_CONFIG_PATH) act exactly like the same
// options typed on the command line; a missing section and a symbolic link
// end the run UNKNOWN, and a bad line on standard input does so at once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/run.h"
#include "support/sandbox.h"

namespace volprobe::test {
namespace {

constexpr uint64_t MiB = 1048576;

// Line ends of CR LF, a comment, a blank line, a section before and after
// the wanted one.
const std::string ini_text =
    "; thresholds of the data disks\r\n"
    "[other]\r\n"
    "warning = 90%\r\n"
    "\r\n"
    "[disk]\r\n"
    "warning = 50%\r\n"
    "# the critical level\r\n"
    "critical   =  25%  \r\n"
    "units = kB\r\n"
    "[ volprobe ]\r\n"
    "warning=60%\r\n"
    "critical=30%\r\n";

// The typed equivalents of the sections above.
const std::vector<std::string> typed_other = {"--warning=90%"};
const std::vector<std::string> typed_disk = {"--warning=50%", "--critical=25%", "--units=kB"};
const std::vector<std::string> typed_volprobe = {"--warning=60%", "--critical=30%"};

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A sandbox with one tmpfs of 8 MiB holding 5 MiB (37.5% free) listed in
// the mount table, and the ini file written at ini/thresholds.ini and as
// conf/plugins.ini.
class ExtraOpts : public ::testing::Test {
 protected:
  void SetUp() override {
    sb = std::make_unique<sandbox>();
    VOLPROBE_REQUIRE_SANDBOX(*sb);
    dir = sb->mount_tmpfs("data", 8 * MiB, 1000);
    VOLPROBE_SETUP(*sb, dir);
    VOLPROBE_SETUP(*sb, sb->fill_file(dir + "/fill", 5 * MiB));
    VOLPROBE_SETUP(*sb, sb->set_mtab("data-dev @ROOT@/data tmpfs rw 0 0\n"));
    VOLPROBE_SETUP(*sb, sb->make_dir("ini"));
    VOLPROBE_SETUP(*sb, sb->make_dir("conf"));
    ini = sb->path("ini/thresholds.ini");
    conf = sb->path("conf");
    ASSERT_TRUE(write(ini, ini_text));
    ASSERT_TRUE(write(conf + "/plugins.ini", ini_text));
  }

  static bool write(const std::string& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary);
    out << text;
    return static_cast<bool>(out.flush());
  }

  std::unique_ptr<sandbox> sb;
  std::string dir, ini, conf;
};

// Arguments with --extra-opts, and what a user would type instead.
struct equivalence {
  std::string name;
  std::vector<std::string> with_file;
  std::vector<std::string> typed;
  std::vector<std::string> env = {};
};

std::ostream& operator<<(std::ostream& os, const equivalence& e) { return os << e.name; }

class Equivalent : public ExtraOpts, public ::testing::WithParamInterface<equivalence> {};

TEST_P(Equivalent, ToTypedOptions) {
  const equivalence& e = GetParam();
  auto expand = [&](std::vector<std::string> args) {
    for (std::string& a : args) {
      a = sb->expand(a);
      for (size_t at; (at = a.find("@INI@")) != std::string::npos;) a.replace(at, 5, ini);
    }
    return args;
  };
  std::vector<std::string> env;
  for (const std::string& v : e.env) env.push_back(v + conf);
  run_options with_env;
  with_env.env = env;
  run_result from_file = run_volprobe(expand(e.with_file), with_env);
  run_result typed = run_volprobe(expand(e.typed));
  EXPECT_EQ(from_file.out, typed.out) << from_file << "\n" << typed;
  EXPECT_EQ(from_file.exit_status, typed.exit_status) << from_file << "\n" << typed;
  EXPECT_EQ(from_file.err, "") << from_file;
  EXPECT_NE(typed.exit_status, 3) << "the typed options should make a valid run\n" << typed;
}

using words = std::vector<std::string>;
const words at_dir = {"-p", "@ROOT@/data"};

INSTANTIATE_TEST_SUITE_P(
    Table, Equivalent,
    ::testing::Values(
        equivalence{"NamedFile", words{"--extra-opts=disk@@INI@"} + at_dir, typed_disk + at_dir},
        equivalence{"LocatorAsNextArgument", words{"--extra-opts", "disk@@INI@"} + at_dir,
                    typed_disk + at_dir},
        // The file's options come before everything typed, so a typed
        // unit after them wins wherever it stands.
        equivalence{"TypedOptionsFollow",
                    words{"-u", "MiB", "--extra-opts=disk@@INI@", "-v"} + at_dir,
                    typed_disk + words{"-u", "MiB", "-v"} + at_dir},
        equivalence{"TwoSectionsInOrder",
                    words{"--extra-opts=other@@INI@", "--extra-opts=disk@@INI@"} + at_dir,
                    typed_other + typed_disk + at_dir},
        equivalence{"DefaultSectionOfNamedFile", words{"--extra-opts=@@INI@"} + at_dir,
                    typed_volprobe + at_dir},
        equivalence{"SearchedFile",
                    words{"--extra-opts=disk"} + at_dir,
                    typed_disk + at_dir,
                    {"MERVIK_CONFIG_PATH=/nonexistent-volprobe-dir::"}},
        equivalence{"SearchedFileDefaultSection",
                    words{"-e", "--extra-opts"} + at_dir,
                    typed_volprobe + words{"-e"} + at_dir,
                    {"MERVIK_CONFIG_PATH="}},
        equivalence{"SearchedFileHumanTable",
                    words{"--extra-opts=disk", "-H"} + at_dir,
                    typed_disk + words{"-H"} + at_dir,
                    {"MERVIK_CONFIG_PATH="}}),
    [](const auto& info) { return info.param.name; });

// A one-letter key gives its option and its value as two arguments, as
// they are typed; with an empty value, the option alone. The data disk is
// 8 MiB with 3 MiB (37.5%) free.
TEST_F(ExtraOpts, OneLetterKeys) {
  const std::string data = "/tmp/volprobe-e2e/data";
  struct row {
    std::string name;
    std::string section;
    std::string out;
    int status;
  };
  for (const row& c : {
           row{"Thresholds", "w = 99%\nc = 98%\np = @ROOT@/data\n",
               "DISK CRITICAL - free space: " + data + " 3 MiB (37.50% inode=100%);| " + data +
                   "=5MiB;0;0;0;8\n",
               2},
           row{"NoSpaces", "w=50%\nc=25%\nu=kB\np=@ROOT@/data\n",
               "DISK WARNING - free space: " + data + " 3072 kB (37.50% inode=100%);| " + data +
                   "=5120kB;4096;6144;0;8192\n",
               1},
           row{"EmptyValueIsTheBareOption", "w = 50%\nc = 25%\ne =\np = @ROOT@/data\n",
               "DISK WARNING - free space: " + data + " 3 MiB (37.50% inode=100%);| " + data +
                   "=5MiB;4;6;0;8\n",
               1},
           row{"EmptyValueOnly", "e =\n", "DISK OK| " + data + "=5MiB;;;0;8\n", 0},
           // The value is the option's argument, even when it looks like
           // an option itself.
           row{"ValueLikeAnOption", "w = 10%\np = -c\n",
               "DISK CRITICAL - -c is not accessible: No such file or directory\n", 2},
           row{"MixedWithLongKeys", "warning = 50%\nc = 25%\nunits = kB\np = @ROOT@/data\n",
               "DISK WARNING - free space: " + data + " 3072 kB (37.50% inode=100%);| " + data +
                   "=5120kB;4096;6144;0;8192\n",
               1},
       }) {
    SCOPED_TRACE(c.name);
    run_options o;
    o.input = sb->expand("[volprobe]\n" + c.section);
    o.cwd = dir;
    run_result r = run_volprobe({"--extra-opts=@-"}, o);
    EXPECT_EQ(r.out, c.out) << r;
    EXPECT_EQ(r.exit_status, c.status) << r;
  }
}

// The options of section disk give the status line they stand for.
TEST_F(ExtraOpts, SectionGivesItsThresholds) {
  run_result r = run_volprobe({"--extra-opts=disk@" + ini, "-p", dir});
  EXPECT_EQ(r.out,
            "DISK WARNING - free space: /tmp/volprobe-e2e/data 3072 kB (37.50% inode=100%);"
            "| /tmp/volprobe-e2e/data=5120kB;4096;6144;0;8192\n")
      << r;
  EXPECT_EQ(r.exit_status, 1);
}

TEST_F(ExtraOpts, Failures) {
  std::string link = sb->path("ini/link.ini");
  ASSERT_EQ(symlink(ini.c_str(), link.c_str()), 0);
  struct failure {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string out;
  };
  for (const failure& c : {
           failure{{"--extra-opts=nosuch@" + ini},
                   {},
                   "Invalid section 'nosuch' in config file '" + ini + "'\n"},
           // A header differing only in case names another section.
           failure{{"--extra-opts=Disk@" + ini},
                   {},
                   "Invalid section 'Disk' in config file '" + ini + "'\n"},
           failure{{"--extra-opts=nosuch"},
                   {"MERVIK_CONFIG_PATH=" + conf},
                   "Invalid section 'nosuch' in config file '" + conf + "/plugins.ini'\n"},
           failure{{"--extra-opts=disk@" + link},
                   {},
                   "Can't read config file. Requested path is not a regular file.\n"},
           failure{{"--extra-opts=disk@" + sb->path("ini/absent.ini")},
                   {},
                   "Can't read config file " + sb->path("ini/absent.ini") +
                       ": No such file or directory\n"},
           failure{
               {"--extra-opts=disk@"}, {}, "Cannot find config file in any standard location.\n"},
       }) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-p", dir});
    run_options o;
    o.env = c.env;
    run_result r = run_volprobe(args, o);
    EXPECT_EQ(r.out, c.out) << r;
    EXPECT_EQ(r.exit_status, 3) << r;
  }
}

// A config file error on standard input ends the run as soon as it has
// been read, though the writer keeps the pipe open and never finishes.
TEST(ExtraOptsStream, ErrorEndsRunBeforeInputEnds) {
  for (const char* input : {"junk\n", "[volprobe]\nw=1\nnoequals\n", "[volprobe]\n=5"}) {
    run_options o;
    o.input = input;
    o.keep_input_open = true;
    o.kill_after_seconds = 5;
    run_result r = run_volprobe({"--extra-opts=@-"}, o);
    EXPECT_FALSE(r.timed_out) << input << "\n" << r;
    EXPECT_EQ(r.out, "Config file error\n") << input << "\n" << r;
    EXPECT_EQ(r.exit_status, 3) << input << "\n" << r;
  }
}

}  // namespace
}  // namespace volprobe::test
