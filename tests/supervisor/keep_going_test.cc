// SPDX-License-Identifier: GPL-3.0-or-later
// --keep-going end to end: filesystems that cannot be read (below a
// directory closed to the run's account), whose usage query fails, or that
// never answer, each an entry in its place among healthy ones, first, in the
// middle and last; with -e, a group, -H, a -p probe and a table large enough
// for the worker pool. The runs that wait for a filesystem that never
// answers end one query timeout after they began, however many of them
// there are, and leave one stuck process.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "supervisor/cut_off.h"
#include "supervisor/hung_mount.h"
#include "support/run.h"
#include "support/sandbox.h"

namespace volprobe::test {
namespace {

using strings = std::vector<std::string>;

// Where the filesystems of a case lie: KG/0, KG/1 ..., in the namespace's
// own /tmp.
constexpr const char* kg = "/tmp/kg";

// One case: the filesystems in mount order, one letter each (t: a 1 MiB
// tmpfs; p: the same, mounted below a directory open to its owner only; e:
// a test filesystem whose usage query fails; h: one that never answers its
// usage query; g: one that never answers a stat), the options, who runs,
// and what it prints, KG standing for the directory.
struct keep_going_case {
  const char* name;
  const char* layout;
  strings args;
  const char* out;
  int exit_code = 2;
  bool as_nobody = false;
};

// Around a case's options: the thresholds before them, the selection after.
const strings thresholds = {"-w", "10%", "-c", "5%", "--keep-going"};
const strings selection = {"-r", "^/tmp/kg/"};

// `text` with every KG replaced by the directory.
std::string expand(std::string text) {
  for (size_t at; (at = text.find("KG")) != std::string::npos;) text.replace(at, 2, kg);
  return text;
}

// The mount point of filesystem `i` of a layout.
std::string point(char kind, size_t i) {
  const std::string dir = std::string(kg) + "/" + std::to_string(i);
  return kind == 'p' ? dir + "/in" : dir;
}

class KeepGoing : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs.skip_reason().empty()) GTEST_SKIP() << fs.skip_reason();
    VOLPROBE_REQUIRE_SYSTEM_TABLE(fs.path());
    ASSERT_TRUE(mkdir(kg, 0755) == 0 || errno == EEXIST) << std::strerror(errno);
    // A namespace made from this one keeps what lies below /tmp: each case
    // has a KG of its own, detached with all below it afterwards.
    ASSERT_EQ(mount("tmpfs", kg, "tmpfs", 0, "size=1m,mode=0755"), 0) << std::strerror(errno);
    mounted_ = true;
  }

  void TearDown() override {
    if (mounted_) umount2(kg, MNT_DETACH);
  }

  // Mounts the filesystems of `layout` under KG.
  void mount_layout(const std::string& layout) {
    for (size_t i = 0; i < layout.size(); ++i) {
      const std::string dir = std::string(kg) + "/" + std::to_string(i);
      ASSERT_EQ(mkdir(dir.c_str(), layout[i] == 'p' ? 0700 : 0755), 0) << dir;
      const std::string at = point(layout[i], i);
      if (layout[i] == 'p') {
        ASSERT_EQ(mkdir(at.c_str(), 0755), 0) << at;
      }
      if (layout[i] == 't' || layout[i] == 'p') {
        ASSERT_EQ(mount("tmpfs", at.c_str(), "tmpfs", 0, "size=1m,mode=0755"), 0) << at;
        continue;
      }
      const char* mode = layout[i] == 'e' ? "answer" : layout[i] == 'h' ? "statfs" : "getattr";
      const strings switches = layout[i] == 'e' ? strings{"--statfs-errno=5"} : strings{};
      const std::string why = fs.mount_another(mode, at, switches);
      ASSERT_EQ(why, "") << at;
    }
  }

  run_result run(const strings& args, bool as_nobody) {
    strings all = thresholds;
    for (const std::string& arg : args) all.push_back(expand(arg));
    all.insert(all.end(), selection.begin(), selection.end());
    run_options options;
    options.kill_after_seconds = 20;
    if (as_nobody) options.as_account = nobody;
    return run_volprobe(all, options);
  }

  void expect_case(const keep_going_case& c) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(mount_layout(c.layout));
    const run_result r = run(c.args, c.as_nobody);
    EXPECT_EQ(r.out, expand(c.out)) << r;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_status, c.exit_code);
    EXPECT_TRUE(r.eof) << "the caller's pipes stay open";
  }

  // The first filesystem, answering everything, lies outside KG.
  hung_mount fs{"answer"};
  bool mounted_ = false;
};

// A 1 MiB tmpfs entry and its performance data.
#define TMPFS(n) " KG/" #n " 1 MiB (100.00% inode=100%);"
#define PERF(n) " KG/" #n "=0MiB;0;0;0;1"

const keep_going_case failing_cases[] = {
    {"not accessible, first", "ptt", {},
     "DISK CRITICAL - free space: KG/0/in is not accessible: Permission denied;" TMPFS(1) TMPFS(2)
     "|" PERF(1) PERF(2) "\n",
     2, true},
    {"not accessible, in the middle", "tpt", {},
     "DISK CRITICAL - free space:" TMPFS(0) " KG/1/in is not accessible: Permission denied;" TMPFS(2)
     "|" PERF(0) PERF(2) "\n",
     2, true},
    {"usage query fails, last", "tte", {},
     "DISK CRITICAL - free space:" TMPFS(0) TMPFS(1) " KG/2 is not accessible: Input/output error;"
     "|" PERF(0) PERF(1) "\n"},
    {"both, -e shows only them", "etpt", {"-e"},
     "DISK CRITICAL - free space: KG/0 is not accessible: Input/output error;"
     " KG/2/in is not accessible: Permission denied;|" PERF(1) PERF(3) "\n",
     2, true},
    {"-v marks them", "tet", {"-v"},
     "DISK CRITICAL - free space:" TMPFS(0) " CRITICAL [ KG/1 is not accessible: Input/output error];"
     TMPFS(2) "|" PERF(0) PERF(2) "\n"},
    {"a group fails with its member named", "tet", {"-g", "all"},
     "DISK CRITICAL - free space: all: KG/1 is not accessible: Input/output error;|\n"},
    {"a -p probe that fails where the run measures nothing", "tt",
     {"-p", "KG/0", "-p", "KG/0/x"},
     "DISK CRITICAL - free space:" TMPFS(0) " KG/0/x is not accessible: No such file or directory;"
     TMPFS(1) "|" PERF(0) PERF(1) "\n"},
    {"-H: a group's row names its member", "tet", {"-H", "-g", "all"},
     "One or more file systems could not be checked\n\n"
     "Status     Free   Avail   Total    Type   Mount Point\n"
     "-----------------------------------------------------\n"
     "CRITICAL   KG/1 is not accessible: Input/output error   tmpfs   all        \n"},
    {"-H shows the reason in place of the figures", "tpe", {"-H"},
     "One or more file systems could not be checked\n\n"
     "Status       Free   Avail   Total    Type   Mount Point \n"
     "--------------------------------------------------------\n"
     "CRITICAL   is not accessible: Permission denied   tmpfs   KG/1/in\n"
     "CRITICAL   is not accessible: Input/output error    fuse   KG/2   \n"
     "OK         100.0%   1.1MB   1.1MB   tmpfs   KG/0   \n",
     2, true},
};

TEST_F(KeepGoing, FailingFilesystemsAreEntriesInTheirPlace) {
  for (const keep_going_case& c : failing_cases) {
    // Each case on a KG of its own.
    ASSERT_EQ(mount("tmpfs", kg, "tmpfs", 0, "size=1m,mode=0755"), 0) << std::strerror(errno);
    expect_case(c);
    ASSERT_EQ(umount2(kg, MNT_DETACH), 0) << std::strerror(errno);
  }
}

// A -p path whose probe failed is reported even where a later -i or -I
// removes the records of its filesystem: without --keep-going that probe
// ends the run before -i or -I is read.
TEST_F(KeepGoing, AFailedProbeOutlivesTheRemovalOfItsFilesystem) {
  struct row {
    strings args;
    const char* out;
  };
  const row rows[] = {
      {{"-p", "KG/0/nonexist", "-p", "KG/0", "-I", "KG/0$"},
       "DISK CRITICAL - free space: KG/0/nonexist is not accessible: No such file or directory;|\n"},
      {{"-p", "KG/0/nonexist", "-p", "KG/1", "-i", "KG/0$"},
       "DISK CRITICAL - free space: KG/0/nonexist is not accessible: No such file or directory;"
       TMPFS(1) "|" PERF(1) "\n"},
  };
  ASSERT_NO_FATAL_FAILURE(mount_layout("tt"));
  for (const row& c : rows) {
    strings all = thresholds;
    for (const std::string& arg : c.args) all.push_back(expand(arg));
    SCOPED_TRACE(all.back());
    const run_result r = run_volprobe(all);
    EXPECT_EQ(r.out, expand(c.out)) << r;
    EXPECT_EQ(r.exit_status, 2);
  }
}

TEST_F(KeepGoing, TakenFromExtraOpts) {
  ASSERT_NO_FATAL_FAILURE(mount_layout("et"));
  run_options options;
  options.kill_after_seconds = 20;
  options.input = "[volprobe]\nkeep-going =\n";
  const run_result r =
      run_volprobe({"--extra-opts=@-", "-w", "10%", "-c", "5%", "-r", "^/tmp/kg/"}, options);
  EXPECT_EQ(r.out, expand("DISK CRITICAL - free space: KG/0 is not accessible: Input/output error;"
                          TMPFS(1) "|" PERF(1) "\n"))
      << r;
  EXPECT_EQ(r.exit_status, 2);
}

// A run that waits for filesystems that never answer, with -t 4 unless the
// options begin with another -t: a query may take `limit` seconds. `layout`
// as above, `out` empty for the line that its letters give.
struct hung_case {
  const char* name;
  std::string layout;
  strings args;
  std::string out;
  bool as_nobody = false;
  int limit = 2;
};

void PrintTo(const hung_case& c, std::ostream* os) { *os << c.name; }

// The status line of a layout of tmpfs mounts and hung ones, every entry
// in its place: `hung` the text after the name of each hung one.
std::string line_of(const std::string& layout, const std::string& hung) {
  std::string texts, perf;
  for (size_t i = 0; i < layout.size(); ++i) {
    const std::string name = " KG/" + std::to_string(i);
    if (layout[i] == 'h') {
      texts += name + " is not responding: " + hung + ";";
    } else {
      texts += name + " 1 MiB (100.00% inode=100%);";
      perf += name + "=0MiB;0;0;0;1";
    }
  }
  return "DISK CRITICAL - free space:" + texts + "|" + perf + "\n";
}

// 100 tmpfs mounts and three that never answer: first, in the middle, last.
std::string pool_layout() {
  std::string layout = "h" + std::string(50, 't') + "h" + std::string(50, 't') + "h";
  return layout;
}

// `tmpfs` tmpfs mounts with `hung` that never answer spread among them,
// the first before the first tmpfs.
std::string spread_layout(size_t tmpfs, size_t hung) {
  std::string layout;
  for (size_t i = 0, placed = 0; i < tmpfs; ++i) {
    if (i % (tmpfs / hung) == 0 && placed++ < hung) layout += 'h';
    layout += 't';
  }
  return layout;
}

const hung_case hung_cases[] = {
    {"one first", "htt", {}, ""},
    {"one in the middle", "tht", {}, ""},
    {"one in the middle, as an account without a session", "tht", {}, "", true},
    {"one last", "tth", {}, ""},
    {"four first", "hhhhtt", {}, ""},
    {"four in the middle", "thhhht", {}, ""},
    {"four last", "tthhhh", {}, ""},
    {"pool-sized table", pool_layout(), {}, ""},
    // More hung filesystems than workers at the start: each one that holds a
    // worker is replaced at once, and all are waited for side by side.
    {"200 tmpfs and 8 hung", spread_layout(200, 8), {}, ""},
    {"200 tmpfs and 8 hung, as an account without a session", spread_layout(200, 8), {}, "",
     true},
    {"200 tmpfs and 12 hung, -t 10", spread_layout(200, 12), {"-t", "10"}, "", false, 5},
    {"-e", "thth", {"-e"},
     "DISK CRITICAL - free space: KG/1 is not responding: no answer within 2 s;"
     " KG/3 is not responding: no answer within 2 s;| KG/0=0MiB;0;0;0;1 KG/2=0MiB;0;0;0;1\n"},
    {"a group", "tht", {"-g", "all"},
     "DISK CRITICAL - free space: all: KG/1 is not responding: no answer within 2 s;|\n"},
    {"-H", "th", {"-H"},
     "One or more file systems could not be checked\n\n"
     "Status       Free   Avail   Total    Type   Mount Point\n"
     "-------------------------------------------------------\n"
     "CRITICAL   is not responding: no answer within 2 s    fuse   KG/1  \n"
     "OK         100.0%   1.1MB   1.1MB   tmpfs   KG/0  \n"},
    {"two -p probes whose stat never answers, side by side", "tggt",
     {"-t", "10", "-p", "KG/1", "-p", "KG/2"},
     "DISK CRITICAL - free space: KG/1 is not responding: no answer within 5 s;"
     " KG/2 is not responding: no answer within 5 s;"
     " KG/0 1 MiB (100.00% inode=100%); KG/3 1 MiB (100.00% inode=100%);"
     "| KG/0=0MiB;0;0;0;1 KG/3=0MiB;0;0;0;1\n", false, 5},
    {"a -p probe whose stat never answers", "tgt", {"-p", "KG/1"},
     "DISK CRITICAL - free space: KG/1 is not responding: no answer within 2 s;"
     " KG/0 1 MiB (100.00% inode=100%); KG/2 1 MiB (100.00% inode=100%);"
     "| KG/0=0MiB;0;0;0;1 KG/2=0MiB;0;0;0;1\n"},
    {"the timeout state", "th", {"-t", "4:WARNING"},
     "DISK WARNING - free space: KG/0 1 MiB (100.00% inode=100%);"
     " KG/1 is not responding: no answer within 2 s;| KG/0=0MiB;0;0;0;1\n"},
};

class KeepGoingTiming : public KeepGoing, public ::testing::WithParamInterface<hung_case> {};

TEST_P(KeepGoingTiming, EndsOneQueryTimeoutAfterItBegan) {
  const hung_case& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(mount_layout(c.layout));
  strings args = c.args;
  if (args.empty() || args[0] != "-t") args.insert(args.begin(), {"-t", "4"});
  const run_result first = run(args, c.as_nobody);
  const std::string within = "no answer within " + std::to_string(c.limit) + " s";
  const std::string out = c.out.empty() ? line_of(c.layout, within) : c.out;
  EXPECT_EQ(first.out, expand(out)) << first;
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(first.exit_status, out.starts_with("DISK WARNING") ? 1 : 2);
  EXPECT_TRUE(first.eof) << "the caller's pipes stay open";
  expect_ends_at(first, c.limit);

  // The next run asks none of them again: it names how long the stuck run
  // has been waiting, at once, and adds no stuck process.
  if (c.out.empty()) {
    const run_result again = run(args, c.as_nobody);
    const std::string seen =
        std::regex_replace(again.out, std::regex("no answer for [0-9]+ s"), "no answer for N s");
    EXPECT_EQ(seen, expand(line_of(c.layout, "no answer for N s"))) << again;
    EXPECT_LT(again.exit_seconds, 1.0);
  }
  EXPECT_EQ(fs.stuck_count(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, KeepGoingTiming, ::testing::ValuesIn(hung_cases));

// More hung filesystems than the record has slots for one run's queries
// (15 for its workers): the first run asks as many as it can mark, says of
// the rest that they were not checked, and ends when every worker it has is
// held, one query limit after it began. Each run after it meets the stuck
// ones at once and asks the next; once every hung one holds a run, the
// whole table is reported at once, each hung filesystem holding one
// process.
TEST_F(KeepGoing, MoreHungThanSlotsAreLeftForTheNextRun) {
  const std::string layout = std::string(30, 'h') + "tt";
  ASSERT_NO_FATAL_FAILURE(mount_layout(layout));
  // The line of run `runs`: the first 15 per run before it answered at
  // once, the next 15 within the limit, the rest not checked.
  auto line_after = [&](size_t runs) {
    std::string texts, perf;
    const size_t seen = 15 * (runs - 1), asked = 15 * runs;
    for (size_t i = 0; i < layout.size(); ++i) {
      const std::string name = " KG/" + std::to_string(i);
      if (i < seen && layout[i] == 'h')
        texts += name + " is not responding: no answer for N s;";
      else if (i < asked && layout[i] == 'h')
        texts += name + " is not responding: no answer within 2 s;";
      else if (i < asked)
        texts += name + " 1 MiB (100.00% inode=100%);", perf += name + "=0MiB;0;0;0;1";
      else
        texts += name + " is not checked: no worker was free before the timeout;";
    }
    return expand("DISK CRITICAL - free space:" + texts + "|" + perf + "\n");
  };
  for (size_t runs = 1; runs <= 2; ++runs) {
    SCOPED_TRACE(runs);
    const run_result r = run({"-t", "4"}, false);
    EXPECT_EQ(std::regex_replace(r.out, std::regex("no answer for [0-9]+ s"), "no answer for N s"),
              line_after(runs))
        << r;
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_TRUE(r.eof) << "the caller's pipes stay open";
    expect_ends_at(r, 2);
  }
  const run_result last = run({"-t", "4"}, false);
  EXPECT_EQ(std::regex_replace(last.out, std::regex("no answer for [0-9]+ s"), "no answer for N s"),
            expand(line_of(layout, "no answer for N s")))
      << last;
  EXPECT_LT(last.exit_seconds, 1.0);
  EXPECT_EQ(fs.stuck_count(), 2u);
}

// A run that cannot start a single worker thread (the account's process
// limit leaves it none, or its address space no room for a thread's stack)
// asks no filesystem under --keep-going: it ends UNKNOWN at once with the
// reason, names no filesystem as not responding, and leaves nothing stuck.
struct thread_limit_case {
  const char* name;
  const char* limit;  // for prlimit
  strings args;
  bool needs_address_space;  // more than AddressSanitizer leaves
};

const thread_limit_case thread_limit_cases[] = {
    {"processes", "--nproc=2", {}, false},
    {"processes, a -p probe", "--nproc=2", {"-p", "KG/1"}, false},
    {"address space", "--as=24576000", {}, true},
};

TEST_F(KeepGoing, NoWorkerThreadEndsUnknownWithTheReason) {
  if (access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/prlimit (util-linux)";
  ASSERT_NO_FATAL_FAILURE(mount_layout("tht"));
  // An account of its own, whose processes no other test counts.
  const account alone{static_cast<uid_t>(3'000'000'000u + getpid() % 1'000'000), nobody.gid};
  for (const thread_limit_case& c : thread_limit_cases) {
    SCOPED_TRACE(c.name);
#if defined(__SANITIZE_ADDRESS__)
    if (c.needs_address_space) {
      std::printf("skipped %s: AddressSanitizer reserves more address space than the limit\n",
                  c.name);
      continue;
    }
#endif
    strings all = {"prlimit", c.limit, VOLPROBE_BINARY};
    all.insert(all.end(), thresholds.begin(), thresholds.end());
    for (const std::string& arg : c.args) all.push_back(expand(arg));
    all.insert(all.end(), selection.begin(), selection.end());
    run_options options;
    options.kill_after_seconds = 20;
    options.as_account = alone;
    // The leak check at exit needs a thread of its own, which the limit
    // does not leave.
    options.env = {"LC_ALL=C", "ASAN_OPTIONS=detect_leaks=0"};
    const run_result r = run_program("/usr/bin/prlimit", all, options);
    EXPECT_EQ(r.out,
              "DISK UNKNOWN: No thread could be started to ask the filesystems with --keep-going"
              " - Resource temporarily unavailable\n")
        << r;
    EXPECT_EQ(r.exit_status, 3);
    EXPECT_LT(r.exit_seconds, 1.0);
  }
  EXPECT_EQ(fs.stuck_count(), 0u);
}

}  // namespace
}  // namespace volprobe::test
