// SPDX-License-Identifier: GPL-3.0-or-later
// Hostile input and broken surroundings through the built program: standard
// output that cannot be written, standard descriptors the caller closed,
// mount names made to look like output, configuration input without end,
// and keywords in a locale that folds letters its own way.
#include <sys/wait.h>

#include "check/e2e/e2e.h"
#include "support/generated_locale.h"

namespace volprobe::test {
namespace {

const std::string write_error = "volprobe: write error: No space left on device\n";

class Hostile : public e2e {
 protected:
  // Runs volprobe through `sh -c SCRIPT`, where the script runs it as
  // `"$0" "$@"` with its own redirections.
  run_result run_sh(const std::string& script, std::vector<std::string> args,
                    run_options o = {}) {
    std::vector<std::string> argv{"-c", script, VOLPROBE_BINARY};
    for (const std::string& a : args) argv.push_back(sb->expand(a));
    o.env.insert(o.env.begin(), "LC_ALL=C");
    return run_program("/bin/sh", argv, o);
  }

};

// The status line of the small disk checked with -w 10% -c 5%.
const std::string small_line =
    "DISK OK - free space:" + small_text + "| /tmp/volprobe-e2e/small=3MiB;7;7;0;8\n";

// A caller whose standard output takes nothing (a full disk, or a
// descriptor it closed) gets no state from a run whose output was lost:
// UNKNOWN, and the reason on standard error, however the run ends.
TEST_F(Hostile, FailedWriteEndsUnknown) {
  const std::vector<std::string> arg_sets[] = {
      {"-w", "10%", "-c", "5%", "-p", "@ROOT@/small"},
      {"-w", "10%", "-c", "5%", "-p", "/"},
      {"-w", "10%", "-c", "5%"},
      {"-H", "-w", "10%", "-c", "5%", "-p", "@ROOT@/small"},
      {"-w", "10%", "-p", "@ROOT@/no-such-dir"},  // CRITICAL before the check
      {"-V"},
      {"-h"},
      {"--extra-opts=@-"},  // a configuration error
  };
  struct output {
    std::string redirection;
    std::string err;
  };
  for (const output& o : {output{">/dev/full", write_error},
                          output{">&-", "volprobe: write error: Bad file descriptor\n"}}) {
    for (const auto& args : arg_sets) {
      SCOPED_TRACE(o.redirection + " " + args.back());
      run_result r = run_sh("exec \"$0\" \"$@\" " + o.redirection, args);
      EXPECT_EQ(r.exit_status, 3) << r;
      EXPECT_EQ(r.err, o.err) << r;
    }
  }
}

// A reader that went away: with SIGPIPE in its default action the run ends
// by it as before; with SIGPIPE ignored the failed write ends it UNKNOWN.
TEST_F(Hostile, ReaderGoneWithSigpipeIgnoredEndsUnknown) {
  const std::vector<std::string> args{"-w", "10%", "-c", "5%", "-p", small};
  int killed = run_with_reader_gone(VOLPROBE_BINARY, args, false);
  EXPECT_TRUE(WIFSIGNALED(killed) && WTERMSIG(killed) == SIGPIPE) << killed;
  int ignored = run_with_reader_gone(VOLPROBE_BINARY, args, true);
  EXPECT_TRUE(WIFEXITED(ignored) && WEXITSTATUS(ignored) == 3) << ignored;
}

// Standard descriptors closed by the caller: nothing the run opens takes
// their place, so a configuration read from standard input says that it
// cannot be read, an ordinary run is as it always is, and one whose
// standard output is closed ends as a failed write does.
TEST_F(Hostile, ClosedStandardDescriptors) {
  VOLPROBE_REQUIRE_SYSTEM_TABLE(small);  // the runs select from it
  const std::string cannot_read = "Can't read config file: Bad file descriptor\n";
  const std::string closed_output = "volprobe: write error: Bad file descriptor\n";
  struct row {
    std::string redirections;
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int exit_status;
  };
  const std::vector<std::string> check{"-w", "10%", "-c", "5%", "-p", "@ROOT@/small"};
  std::vector<std::string> with_config{"--extra-opts=@-"};
  const row rows[] = {
      {"<&-", with_config, cannot_read, "", 3},
      {"<&- 2>&-", with_config, cannot_read, "", 3},
      {"<&-", check, small_line, "", 0},
      {"2>&-", check, small_line, "", 0},
      {"<&- 2>&-", check, small_line, "", 0},
      {">&-", check, "", closed_output, 3},
      {"<&- >&-", with_config, "", closed_output, 3},
      {"<&- >&- 2>&-", check, "", "", 3},  // nowhere to say why
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.redirections + " " + c.args.front());
    run_result r = run_sh("exec \"$0\" \"$@\" " + c.redirections, c.args);
    EXPECT_EQ(r.out, c.out) << r;
    EXPECT_EQ(r.err, c.err) << r;
    EXPECT_EQ(r.exit_status, c.exit_status) << r;
  }
}

// Mount points and devices whose names hold a newline or a "|" keep the
// output on one line with one bar: those bytes are shown as the mount table
// writes them. Both disks have 8 MiB: nl holds 1 MiB, bar 2 MiB.
class ForgedNames : public Hostile {
 protected:
  void SetUp() override {
    Hostile::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VOLPROBE_REQUIRE_SYSTEM_TABLE(small);  // the runs select from it
    ASSERT_FALSE(mount("b/nl\nDISK OK - all fine|", 8 * MiB, 1000, 1 * MiB, "dev\nice").empty());
    ASSERT_FALSE(mount("b/p|ipe", 8 * MiB, 1000, 2 * MiB, "dev|ice").empty());
  }
};

TEST_F(ForgedNames, StatusLineAndLabels) {
  struct row {
    std::vector<std::string> args;
    std::string out;
  };
  const row rows[] = {
      {{"-w", "10%", "-c", "5%", "-r", "^@ROOT@/b/"},
       "DISK OK - free space:"
       " /tmp/volprobe-e2e/b/nl\\012DISK OK - all fine\\174 7 MiB (87.50% inode=100%);"
       " /tmp/volprobe-e2e/b/p\\174ipe 6 MiB (75.00% inode=100%);"
       "| '/tmp/volprobe-e2e/b/nl\\012DISK OK - all fine\\174'=1MiB;7;7;0;8"
       " /tmp/volprobe-e2e/b/p\\174ipe=2MiB;7;7;0;8\n"},
      {{"-M", "-w", "10%", "-c", "5%", "-r", "^@ROOT@/b/"},
       "DISK OK - free space: dev\\012ice 7 MiB (87.50% inode=100%);"
       " dev\\174ice 6 MiB (75.00% inode=100%);"
       "| dev\\012ice=1MiB;7;7;0;8 dev\\174ice=2MiB;7;7;0;8\n"},
      // A path typed by the caller selects the entry, whose mount point is
      // the label.
      {{"-w", "10%", "-c", "5%", "-p", "@ROOT@/b/p|ipe"},
       "DISK OK - free space: /tmp/volprobe-e2e/b/p\\174ipe 6 MiB (75.00% inode=100%);"
       "| /tmp/volprobe-e2e/b/p\\174ipe=2MiB;7;7;0;8\n"},
      // A group's name is its label.
      {{"-g", "g|1\n", "-w", "10%", "-c", "5%", "-r", "^@ROOT@/b/"},
       "DISK OK - free space: g\\1741\\012 13 MiB (81.25% inode=100%);"
       "| g\\1741\\012=3MiB;14;15;0;16\n"},
      // A typed path that cannot be reached is shown escaped too.
      {{"-w", "10%", "-p", "@ROOT@/no\nsuch|dir"},
       "DISK CRITICAL - /tmp/volprobe-e2e/no\\012such\\174dir is not accessible: No such file or "
       "directory\n"},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.args[c.args.size() - 1]);
    run_result r = run(c.args);
    EXPECT_EQ(r.out, c.out) << r;
  }
}

// Rows sorted by free units, the fuller disk (p|ipe) first; the mount point
// column is as wide as the longer shown name.
TEST_F(ForgedNames, HumanTable) {
  run_result r = run({"-H", "-w", "10%", "-c", "5%", "-r", "^@ROOT@/b/"});
  EXPECT_EQ(r.exit_status, 0) << r;
  EXPECT_EQ(r.out,
            "Status    Free   Avail   Total    Type   Mount Point                                     \n"
            "-----------------------------------------------------------------------------------------\n"
            "OK       75.0%   6.3MB   8.4MB   tmpfs   /tmp/volprobe-e2e/b/p\\174ipe                    \n"
            "OK       87.5%   7.4MB   8.4MB   tmpfs   /tmp/volprobe-e2e/b/nl\\012DISK OK - all fine\\174\n")
      << r;
}

// An endless configuration ends the run at once, at the bound it passes,
// with memory to spare; a section right at the bounds is read.
TEST_F(Hostile, EndlessConfiguration) {
  VOLPROBE_REQUIRE_SYSTEM_TABLE(small);  // the runs select from it
  struct row {
    std::string feed;
    std::string out;
  };
  const row rows[] = {
      {"{ echo '[volprobe]'; yes 'warning=10%'; }",
       "Config file error: more than 100000 options in the section\n"},
      {"{ echo '[volprobe]'; cat /dev/zero; }",
       "Config file error: the section's options hold more than 4194304 bytes\n"},
      {"{ echo '[volprobe]'; yes 'warning=10% and then a long comment of many bytes'; }",
       "Config file error: the section's options hold more than 4194304 bytes\n"},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.feed);
    run_result r = run_sh(c.feed + " | exec \"$0\" \"$@\"", {"--extra-opts=@-"});
    EXPECT_EQ(r.out, c.out) << r;
    EXPECT_EQ(r.exit_status, 3) << r;
  }

  std::string at_bounds = "[volprobe]\n";
  for (int i = 0; i < 100'000; ++i) at_bounds += "warning=10%\n";
  run_options o;
  o.input = at_bounds;
  run_result r = run({"--extra-opts=@-", "-c", "5%", "-p", "@ROOT@/small"}, o);
  EXPECT_EQ(r.out, small_line) << r.err;
  EXPECT_EQ(r.exit_status, 0);
}

// State names are read the same in a Turkish locale, where "i" and "I" are
// not each other's case: only the ASCII letters fold.
TEST_F(Hostile, TurkishLocaleKeywords) {
  VOLPROBE_REQUIRE_SYSTEM_TABLE(small);  // the runs select from it
  test::generated_locale locale("tr_TR.UTF-8", "tr_TR");
  if (!locale.skip_reason().empty()) GTEST_SKIP() << locale.skip_reason();
  struct row {
    std::string timeout;
    int exit_status;
  };
  const row rows[] = {
      {"10:warning", 0}, {"10:critical", 0}, {"10:Unknown", 0}, {":ok", 0},
      {"10:WARN\xc4\xb0NG", 3},  // a dotted capital I is no "i"
      {"10:warn\xc4\xb1ng", 3},  // nor a dotless small one
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.timeout);
    run_options o;
    o.env = {"LC_ALL=tr_TR.UTF-8"};
    run_result r = run({"-w", "10%", "-c", "5%", "-p", "@ROOT@/small", "-t", c.timeout}, o);
    EXPECT_EQ(r.exit_status, c.exit_status) << r;
    if (c.exit_status == 0)
      EXPECT_TRUE(r.out.starts_with("DISK OK - free space: " + small + " ")) << r;
    else
      EXPECT_NE(r.out.find("Timeout result must be a valid state name"), std::string::npos) << r;
  }
}

}  // namespace
}  // namespace volprobe::test
