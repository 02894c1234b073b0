// SPDX-License-Identifier: GPL-3.0-or-later
// The status line and performance data through the built program: the -n,
// -e, -M, -v variants, threshold levels, inode data, units, and a filesystem
// with reserved blocks.
#include <sys/statvfs.h>

#include <cctype>

#include "check/e2e/e2e.h"
#include "support/generated_locale.h"

namespace volprobe::test {
namespace {

struct line_case {
  std::vector<std::string> opts;
  std::string out;
};

// Two disks: small (62.5% free) and big (75% free), labelled by mount
// point or, with -M, by device.
class Variants : public e2e {
 protected:
  void SetUp() override {
    e2e::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    use_mtab("basic.mtab");
  }
  // Runs each case with `thresholds` before its options.
  void expect_lines(const std::vector<std::string>& thresholds, const std::vector<line_case>& cases,
                    int status) {
    for (const line_case& c : cases) {
      std::vector<std::string> args = thresholds;
      args.insert(args.end(), c.opts.begin(), c.opts.end());
      expect_run(args, c.out, status);
    }
  }
};

const std::string small_warning = " WARNING [ /tmp/volprobe-e2e/small 5 MiB (62.50% inode=100%)];";
const std::string small_dev = " small-dev 5 MiB (62.50% inode=100%);";
const std::string big_dev = " big-dev 48 MiB (75.00% inode=100%);";

TEST_F(Variants, OneWarningDisk) {
  // -w 70% -c 50%: small warns, big does not.
  const std::string perf =
      "| /tmp/volprobe-e2e/small=3MiB;2;4;0;8 /tmp/volprobe-e2e/big=16MiB;19;32;0;64\n";
  const std::string perf_dev = "| small-dev=3MiB;2;4;0;8 big-dev=16MiB;19;32;0;64\n";
  const std::string head = "DISK WARNING - free space:";
  expect_lines({"-w", "70%", "-c", "50%"},
               {
                   {{}, head + small_text + big_text + perf},
                   {{"-n"}, head + "\n" + small_text + "\n" + big_text + "\n" + perf},
                   {{"-e"}, head + small_text + perf},
                   {{"-q"}, head + small_text + perf},
                   {{"-v"}, head + small_warning + big_text + perf},
                   {{"-e", "-v"}, head + small_warning + big_text + perf},
                   {{"-e", "-n"}, head + "\n" + small_text + "\n" + perf},
                   {{"-n", "-v"}, head + "\n" + small_warning + "\n" + big_text + "\n" + perf},
                   {{"-M"}, head + small_dev + big_dev + perf_dev},
                   {{"--mountpoint", "-v"},
                    head + " WARNING [ small-dev 5 MiB (62.50% inode=100%)];" + big_dev + perf_dev},
               },
               1);
}

TEST_F(Variants, AllDisksOk) {
  const std::string perf =
      "| /tmp/volprobe-e2e/small=3MiB;7;7;0;8 /tmp/volprobe-e2e/big=16MiB;57;60;0;64\n";
  const std::string head = "DISK OK - free space:";
  expect_lines({"-w", "10%", "-c", "5%"},
               {
                   {{}, head + small_text + big_text + perf},
                   {{"-n"}, head + "\n" + small_text + "\n" + big_text + "\n" + perf},
                   // No header and no texts.
                   {{"-e"}, "DISK OK" + perf},
                   {{"--errors-only", "-n"}, "DISK OK\n" + perf},
                   // -v keeps the OK texts; the header stays dropped.
                   {{"-e", "-v"}, "DISK OK" + small_text + big_text + perf},
                   {{"-v"}, head + small_text + big_text + perf},
               },
               0);
}

TEST_F(Variants, CriticalAndWarning) {
  // small 62.5% free is critical below 65%, big 75% free warns below 80%.
  expect_run({"-w", "80%", "-c", "65%", "-v"},
             "DISK CRITICAL - free space:"
             " CRITICAL [ /tmp/volprobe-e2e/small 5 MiB (62.50% inode=100%)];"
             " WARNING [ /tmp/volprobe-e2e/big 48 MiB (75.00% inode=100%)];"
             "| /tmp/volprobe-e2e/small=3MiB;1;2;0;8 /tmp/volprobe-e2e/big=16MiB;12;22;0;64\n",
             2);
}

// The used-space levels of the space entry and the state of small (8 MiB,
// 5 MiB free, 62.5% free).
struct level_case {
  std::string name;
  std::vector<std::string> thresholds;
  std::string perf;
  std::string state;
  int status;
};

std::ostream& operator<<(std::ostream& os, const level_case& c) { return os << c.name; }

class Levels : public e2e, public ::testing::WithParamInterface<level_case> {};

TEST_P(Levels, OfTheSmallDisk) {
  const level_case& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(use_mtab("basic.mtab"));
  std::vector<std::string> args = c.thresholds;
  args.insert(args.end(), {"-p", "@ROOT@/small"});
  expect_run(args, "DISK " + c.state + " - free space:" + small_text + "| " + c.perf + "\n",
             c.status);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Levels,
    ::testing::Values(
        level_case{
            "PercentWarningOnly", {"-w", "10%"}, "/tmp/volprobe-e2e/small=3MiB;7;;0;8", "OK", 0},
        level_case{"Percent",
                   {"-w", "70%", "-c", "50%"},
                   "/tmp/volprobe-e2e/small=3MiB;2;4;0;8",
                   "WARNING",
                   1},
        level_case{"PercentWithAt",
                   {"-w", "@70%", "-c", "@65%"},
                   "/tmp/volprobe-e2e/small=3MiB;2;2;0;8",
                   "CRITICAL",
                   2},
        level_case{
            "Units", {"-w", "6", "-c", "2"}, "/tmp/volprobe-e2e/small=3MiB;2;6;0;8", "WARNING", 1},
        level_case{"UnitsLong",
                   {"--warning=5", "--critical=5"},
                   "/tmp/volprobe-e2e/small=3MiB;3;3;0;8",
                   "CRITICAL",
                   2},
        // A unit threshold above the size gives a negative level.
        level_case{"AboveTheSize",
                   {"-w", "20", "-c", "10"},
                   "/tmp/volprobe-e2e/small=3MiB;-12;-2;0;8",
                   "CRITICAL",
                   2},
        // Both kinds: the smaller used-space level wins.
        level_case{"BothUnitsWin",
                   {"-w", "6", "-w", "50%", "-c", "1"},
                   "/tmp/volprobe-e2e/small=3MiB;2;7;0;8",
                   "WARNING",
                   1},
        level_case{"BothPercentWins",
                   {"-w", "2", "-w", "50%", "-c", "1", "-c", "10%"},
                   "/tmp/volprobe-e2e/small=3MiB;4;7;0;8",
                   "OK",
                   0},
        // Combined: a pair alerts only when both members do.
        level_case{"CombinedOneAlerts",
                   {"--combined-thresholds", "-w", "6", "-w", "50%"},
                   "/tmp/volprobe-e2e/small=3MiB;2;;0;8",
                   "OK",
                   0},
        level_case{"CombinedBothAlert",
                   {"-w", "6", "-w", "70%", "--combined-thresholds"},
                   "/tmp/volprobe-e2e/small=3MiB;2;;0;8",
                   "WARNING",
                   1},
        level_case{"CombinedMilder",
                   {"-w", "6", "-w", "70%", "-c", "5", "--combined-thresholds"},
                   "/tmp/volprobe-e2e/small=3MiB;2;3;0;8",
                   "WARNING",
                   1},
        // Inode thresholds do not change the space entry.
        level_case{
            "InodesOnly", {"-W", "10", "-K", "5"}, "/tmp/volprobe-e2e/small=3MiB;;;0;8", "OK", 0}),
    [](const auto& info) { return info.param.name; });

// The diagnostic lines of option processing (the -p probe's stat, the
// entries an expression matches) print only where three -v stand before the
// option, -H or not; the measuring's own "calling stat" lines print with
// -vvv wherever it stands, -H too, and its other trace lines only without -H.
TEST_F(Variants, TraceLinesFollowTheVerbosityBeforeEachOption) {
  const std::string small = "/tmp/volprobe-e2e/small";
  const std::string stat_small = "calling stat on " + small + "\n";
  const std::string matched = "small-dev " + small + " matching expression small\n";
  const std::string limits = "Thresholds(pct) for " + small + " warn: 10.000000 crit 5.000000\n";
  const line_case cases[] = {
      {{"-w", "10%", "-c", "5%", "-p", small, "-vvv"}, limits + stat_small},
      {{"-vvv", "-w", "10%", "-c", "5%", "-p", small}, stat_small + limits + stat_small},
      {{"-vvv", "-H", "-w", "10%", "-c", "5%", "-p", small}, stat_small + stat_small},
      {{"-vvv", "-H", "-w", "10%", "-c", "5%", "-r", "small"}, matched + stat_small},
      {{"-w", "10%", "-c", "5%", "-r", "small", "-vvv"}, limits + stat_small},
      {{"-vv", "-H", "-w", "10%", "-c", "5%", "-r", "small"}, ""},
  };
  for (const line_case& c : cases) {
    std::string line;
    for (const std::string& a : c.opts) line += " " + a;
    const run_result r = run(c.opts);
    // The trace lines the options decide: up to the first line of figures
    // or of the table.
    std::string trace;
    for (size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1) {
      const std::string_view l(r.out.data() + at, end - at);
      if (l.starts_with("For ") || l.starts_with("DISK ") || l.empty() || l.starts_with("Status"))
        break;
      trace.append(l).append("\n");
    }
    EXPECT_EQ(trace, c.out) << "volprobe" << line << "\n" << r;
    EXPECT_EQ(r.exit_status, 0) << "volprobe" << line << "\n" << r;
  }
}

// Threshold numbers take "." as the decimal point in every locale, so that
// a configuration means the same under a daemon started in German; the
// German decimal comma is read there too. The small disk is 62.5% free, so
// -w 62.5% warns and -w 62% does not.
TEST_F(e2e, ThresholdNumbersReadAlikeInEveryLocale) {
  test::generated_locale german("de_DE.UTF-8", "de_DE");
  if (!german.skip_reason().empty()) GTEST_SKIP() << german.skip_reason();
  ASSERT_NO_FATAL_FAILURE(use_mtab("basic.mtab"));
  // The status line writes the percentage as the locale does.
  auto line = [](const std::string& state, const std::string& pct) {
    return "DISK " + state + " - free space: /tmp/volprobe-e2e/small 5 MiB (" + pct +
           " inode=100%);| /tmp/volprobe-e2e/small=3MiB;3;;0;8\n";
  };
  struct row {
    std::string locale;
    std::string warn;
    std::string out;
    int status;
  };
  for (const row& c : {
           row{"C", "62.5%", line("WARNING", "62.50%"), 1},
           row{"de_DE.UTF-8", "62.5%", line("WARNING", "62,50%"), 1},
           row{"de_DE.UTF-8", "62,5%", line("WARNING", "62,50%"), 1},
           row{"C", "62,5%",  // a comma is no decimal point here
               "DISK UNKNOWN: Invalid warning threshold '62,5%': expected a number, a "
               "percentage (0–100%) or a size such as 10GiB\n",
               3},
           row{"de_DE.UTF-8", "62%", line("OK", "62,50%"), 0},
           row{"de_DE.UTF-8", "@0:62.5%", line("WARNING", "62,50%"), 1},
       }) {
    SCOPED_TRACE(c.locale + " -w " + c.warn);
    run_options o;
    o.env = {"LC_ALL=" + c.locale};
    expect_run({"-w", c.warn, "-p", "@ROOT@/small"}, c.out, c.status, o);
  }
}

// 4 MiB and 10 inodes, five files of 100 bytes: five pages used (0 MiB of
// 4, 3 MiB free, 99.51%), six inodes used (60%, 40% free).
TEST_F(e2e, InodeThresholdsAndPerfdata) {
  std::string dir = mount("inodes", 4 * MiB, 10, 0);
  ASSERT_FALSE(dir.empty());
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(sb->fill_file(dir + "/f" + std::to_string(i), 100));
  ASSERT_TRUE(sb->set_mtab("inode-dev @ROOT@/inodes tmpfs rw 0 0\n")) << sb->error();
  expect_run({"-W", "50", "-K", "30%", "--inode-perfdata"},
             "DISK WARNING - free space: /tmp/volprobe-e2e/inodes 3 MiB (99.51% inode=40%);"
             "| /tmp/volprobe-e2e/inodes=0MiB;;;0;4"
             " /tmp/volprobe-e2e/inodes_inode_percent=60%;50;30;0;100"
             " /tmp/volprobe-e2e/inodes_inode_used=6;;;0;10"
             " /tmp/volprobe-e2e/inodes_inode_free=4;;;0;10\n",
             1);
  expect_run({"--iwarning=50", "--icritical=45", "-v"},
             "DISK CRITICAL - free space:"
             " CRITICAL [ /tmp/volprobe-e2e/inodes 3 MiB (99.51% inode=40%)];"
             "| /tmp/volprobe-e2e/inodes=0MiB;;;0;4\n",
             2);
  // Without thresholds the inode entries show none.
  expect_run({"--inode-perfdata", "-M"},
             "DISK OK - free space: inode-dev 3 MiB (99.51% inode=40%);"
             "| inode-dev=0MiB;;;0;4 inode-dev_inode_percent=60%;;;0;100"
             " inode-dev_inode_used=6;;;0;10 inode-dev_inode_free=4;;;0;10\n",
             0);
}

// A tmpfs without an inode limit reports no inodes: "inode=-)" and -1.
TEST_F(e2e, NoInodeFigures) {
  std::string dir = mount("noinodes", 4 * MiB, 0, MiB);
  ASSERT_FALSE(dir.empty());
  ASSERT_TRUE(sb->set_mtab("ni @ROOT@/noinodes tmpfs rw 0 0\n")) << sb->error();
  struct statvfs v {};
  ASSERT_EQ(statvfs(dir.c_str(), &v), 0);
  if (v.f_files != 0) GTEST_SKIP() << "this kernel reports inodes for nr_inodes=0";
  expect_run({"--inode-perfdata", "-n"},
             "DISK OK - free space:\n /tmp/volprobe-e2e/noinodes 3 MiB (75.00% inode=-);\n"
             "| /tmp/volprobe-e2e/noinodes=1MiB;;;0;4"
             " /tmp/volprobe-e2e/noinodes_inode_percent=-1%;;;0;100"
             " /tmp/volprobe-e2e/noinodes_inode_used=0;;;0;0"
             " /tmp/volprobe-e2e/noinodes_inode_free=0;;;0;0\n",
             0);
}

// The unit options: the last one wins, wherever it stands. big (64 MiB,
// 16 MiB used) with -w 10% -c 5%.
struct unit_case {
  std::vector<std::string> opts;
  std::string free;  // as the status text shows it
  std::string perf;  // the space entry after "big="
};

std::ostream& operator<<(std::ostream& os, const unit_case& c) {
  for (const std::string& o : c.opts) os << o << " ";
  return os << "-> " << c.free;
}

class Units : public e2e, public ::testing::WithParamInterface<unit_case> {};

TEST_P(Units, ScaleTheFigures) {
  const unit_case& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(use_mtab("basic.mtab"));
  std::vector<std::string> args = c.opts;
  args.insert(args.end(), {"-w", "10%", "-c", "5%", "-p", "@ROOT@/big"});
  expect_run(args,
             "DISK OK - free space: /tmp/volprobe-e2e/big " + c.free +
                 " (75.00% inode=100%);| /tmp/volprobe-e2e/big=" + c.perf + "\n",
             0);
}

const std::string bytes_perf = "16777216B;60397977;63753420;0;67108864";
const std::string mib_perf = "16MiB;57;60;0;64";

INSTANTIATE_TEST_SUITE_P(
    Table, Units,
    ::testing::Values(unit_case{{"-u", "bytes"}, "50331648 B", bytes_perf},
                      unit_case{{"-u", "kB"}, "49152 kB", "16384kB;58982;62259;0;65536"},
                      unit_case{{"-u", "MB"}, "48 MB", "16MB;57;60;0;64"},
                      unit_case{{"-u", "GB"}, "0 GB", "0GB;0;0;0;0"},
                      unit_case{{"-u", "TB"}, "0 TB", "0TB;0;0;0;0"},
                      unit_case{{"-u", "KiB"}, "49152 KiB", "16384KiB;58982;62259;0;65536"},
                      unit_case{{"--units=MiB"}, "48 MiB", mib_perf},
                      unit_case{{"-u", "GiB"}, "0 GiB", "0GiB;0;0;0;0"},
                      unit_case{{"-u", "TiB"}, "0 TiB", "0TiB;0;0;0;0"},
                      unit_case{{"-k"}, "49152 kB", "16384kB;58982;62259;0;65536"},
                      unit_case{{"--kilobytes"}, "49152 kB", "16384kB;58982;62259;0;65536"},
                      unit_case{{"-m"}, "48 MB", "16MB;57;60;0;64"},
                      unit_case{{"--megabytes"}, "48 MB", "16MB;57;60;0;64"},
                      unit_case{{"-k", "-u", "MiB", "-m"}, "48 MB", "16MB;57;60;0;64"},
                      unit_case{{"-m", "-u", "bytes"}, "50331648 B", bytes_perf},
                      unit_case{{}, "48 MiB", mib_perf}),
    [](const auto& info) {
      std::string n = std::to_string(info.index);
      for (const std::string& a : info.param.opts)
        for (char c : a) n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return n;
    });

// ext4 of 64 MiB (1 KiB blocks) made with 5% reserved blocks and holding
// 8 MiB: of its 56037 blocks 47831 are free, but only 43245 available to
// everyone. -f counts the size as used + available (51451 blocks); the
// percentages never count the reserve.
struct reserved_case {
  std::string name;
  std::vector<std::string> opts;
  std::string out;
};

std::ostream& operator<<(std::ostream& os, const reserved_case& c) { return os << c.name; }

class Reserved : public e2e, public ::testing::WithParamInterface<reserved_case> {};

TEST_P(Reserved, BlocksOfExt4) {
  const reserved_case& c = GetParam();
  std::string dir = sb->mount_ext4("ext", 64 * MiB, 5);
  VOLPROBE_SETUP(*sb, dir);
  ASSERT_TRUE(sb->fill_file(dir + "/data", 8 * MiB)) << sb->error();
  ASSERT_TRUE(sb->set_mtab("/dev/loop-e2e @ROOT@/ext ext4 rw,relatime 0 0\n")) << sb->error();
  std::vector<std::string> args = {"-w", "10%", "-c", "5%", "-p", dir};
  args.insert(args.end(), c.opts.begin(), c.opts.end());
  expect_run(args, c.out, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Reserved,
    ::testing::Values(
        reserved_case{"bytes",
                      {"-u", "bytes"},
                      "DISK OK - free space: /tmp/volprobe-e2e/ext 44282880 B (84.05% inode=100%);"
                      "| /tmp/volprobe-e2e/ext=8402944B;51643699;54512793;0;57381888\n"},
        reserved_case{"bytes_IgnoringReserved",
                      {"-u", "bytes", "-f"},
                      "DISK OK - free space: /tmp/volprobe-e2e/ext 44282880 B (84.05% inode=100%);"
                      "| /tmp/volprobe-e2e/ext=8402944B;47417241;50051532;0;52685824\n"},
        reserved_case{"MiB",
                      {"-u", "MiB"},
                      "DISK OK - free space: /tmp/volprobe-e2e/ext 42 MiB (84.05% inode=100%);"
                      "| /tmp/volprobe-e2e/ext=8MiB;48;51;0;54\n"},
        reserved_case{"MiB_IgnoringReserved",
                      {"-u", "MiB", "-f"},
                      "DISK OK - free space: /tmp/volprobe-e2e/ext 42 MiB (84.05% inode=100%);"
                      "| /tmp/volprobe-e2e/ext=8MiB;45;47;0;50\n"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace volprobe::test
