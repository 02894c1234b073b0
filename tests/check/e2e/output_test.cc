// SPDX-License-Identifier: GPL-3.0-or-later
// The status line and performance data through the built program: the -n,
// -e, -M, -v variants, threshold levels, inode data, units, and a filesystem
// with reserved blocks.
#include <cctype>

#include "check/e2e/e2e.h"

namespace volprobe::test {
namespace {

levels pct(double warn, double crit) {
  levels l;
  l.warn_pct = warn;
  l.crit_pct = crit;
  return l;
}

// Two disks: small (62.5% free) and big (75% free), labelled by mount
// point or, with -M, by device.
class Variants : public e2e {
 protected:
  void SetUp() override {
    e2e::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    use_mtab("basic.mtab");
    s = fig(small);
    b = fig(big);
  }
  // The entry texts of both disks; `small_word`/`big_word` mark them (-v).
  std::string texts(const std::string& small_word, const std::string& big_word,
                    bool newlines = false, bool by_device = false) {
    return disk_text(by_device ? "small-dev" : small, s, "MiB", small_word, newlines) +
           disk_text(by_device ? "big-dev" : big, b, "MiB", big_word, newlines);
  }
  std::string perf(const levels& l, bool by_device = false) {
    return " " + space_perfdata(by_device ? "small-dev" : small, s, "MiB", l) + " " +
           space_perfdata(by_device ? "big-dev" : big, b, "MiB", l);
  }
  disk_figures s, b;
};

TEST_F(Variants, OneWarningDisk) {
  // -w 70%: small warns, big does not.
  levels l = pct(70, 50);
  std::string small_only = disk_text(small, s, "MiB");
  std::string small_marked = disk_text(small, s, "MiB", "WARNING");
  struct row {
    std::vector<std::string> opts;
    std::string out;
  };
  for (const row& c : {
           row{{}, status_line("WARNING", texts("", ""), perf(l))},
           row{{"-n"}, status_line("WARNING", texts("", "", true), perf(l), true, true)},
           row{{"-e"}, status_line("WARNING", small_only, perf(l))},
           row{{"-q"}, status_line("WARNING", small_only, perf(l))},
           row{{"-v"}, status_line("WARNING", texts("WARNING", ""), perf(l))},
           row{{"-e", "-v"}, status_line("WARNING", texts("WARNING", ""), perf(l))},
           row{{"-e", "-n"},
               status_line("WARNING", disk_text(small, s, "MiB", "", true), perf(l), true, true)},
           row{{"-n", "-v"},
               status_line("WARNING", texts("WARNING", "", true), perf(l), true, true)},
           row{{"-M"}, status_line("WARNING", texts("", "", false, true), perf(l, true))},
           row{{"--mountpoint", "-v"},
               status_line("WARNING", texts("WARNING", "", false, true), perf(l, true))},
       }) {
    std::vector<std::string> args = {"-w", "70%", "-c", "50%"};
    args.insert(args.end(), c.opts.begin(), c.opts.end());
    run_result r = run(args);
    EXPECT_EQ(r.out, c.out) << r;
    EXPECT_EQ(r.exit_status, 1);
  }
}

TEST_F(Variants, AllDisksOk) {
  levels l = pct(10, 5);
  struct row {
    std::vector<std::string> opts;
    std::string out;
  };
  for (const row& c : {
           row{{}, status_line("OK", texts("", ""), perf(l))},
           row{{"-n"}, status_line("OK", texts("", "", true), perf(l), true, true)},
           // No header and no texts: "DISK OK|...".
           row{{"-e"}, status_line("OK", "", perf(l), false)},
           row{{"--errors-only", "-n"}, status_line("OK", "", perf(l), false, true)},
           // -v keeps the OK texts; the header stays dropped.
           row{{"-e", "-v"}, status_line("OK", texts("", ""), perf(l), false)},
           row{{"-v"}, status_line("OK", texts("", ""), perf(l))},
       }) {
    std::vector<std::string> args = {"-w", "10%", "-c", "5%"};
    args.insert(args.end(), c.opts.begin(), c.opts.end());
    run_result r = run(args);
    EXPECT_EQ(r.out, c.out) << r;
    EXPECT_EQ(r.exit_status, 0);
  }
  EXPECT_EQ(status_line("OK", "", perf(l), false, true), "DISK OK\n|" + perf(l) + "\n");
}

TEST_F(Variants, CriticalAndWarning) {
  // small 62.5% free is critical below 65%, big 75% free warns below 80%.
  levels l = pct(80, 65);
  run_result r = run({"-w", "80%", "-c", "65%", "-v"});
  EXPECT_EQ(r.out, status_line("CRITICAL", texts("CRITICAL", "WARNING"), perf(l))) << r;
  EXPECT_EQ(r.exit_status, 2);
}

// The used-space levels of the space entry and the state of small (8 MiB,
// 5 MiB free, 62.5% free).
struct level_case {
  std::string name;
  std::vector<std::string> thresholds;
  levels l;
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
  run_result r = run(args);
  disk_figures f = fig(small);
  EXPECT_EQ(r.out, status_line(c.state, disk_text(small, f, "MiB"),
                               " " + space_perfdata(small, f, "MiB", c.l)))
      << r;
  EXPECT_EQ(r.exit_status, c.status);
}

levels warn_pct(double w) {
  levels l;
  l.warn_pct = w;
  return l;
}

levels units(std::optional<double> w, std::optional<double> c) {
  levels l;
  l.warn_units = w;
  l.crit_units = c;
  return l;
}

levels both(double wu, double wp, std::optional<double> cu, std::optional<double> cp) {
  levels l;
  l.warn_units = wu;
  l.warn_pct = wp;
  l.crit_units = cu;
  l.crit_pct = cp;
  return l;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Levels,
    ::testing::Values(
        level_case{"PercentWarningOnly", {"-w", "10%"}, warn_pct(10), "OK", 0},
        level_case{"Percent", {"-w", "70%", "-c", "50%"}, pct(70, 50), "WARNING", 1},
        level_case{"PercentWithAt", {"-w", "@70%", "-c", "@65%"}, pct(70, 65), "CRITICAL", 2},
        level_case{"Units", {"-w", "6", "-c", "2"}, units(6, 2), "WARNING", 1},
        level_case{"UnitsLong", {"--warning=5", "--critical=5"}, units(5, 5), "CRITICAL", 2},
        // A unit threshold above the size gives a negative level.
        level_case{"AboveTheSize", {"-w", "20", "-c", "10"}, units(20, 10), "CRITICAL", 2},
        // Both kinds: the smaller used-space level wins.
        level_case{
            "BothUnitsWin", {"-w", "6", "-w", "50%", "-c", "1"}, both(6, 50, 1, {}), "WARNING", 1},
        level_case{"BothPercentWins",
                   {"-w", "2", "-w", "50%", "-c", "1", "-c", "10%"},
                   both(2, 50, 1, 10),
                   "OK",
                   0},
        // Combined: a pair alerts only when both members do.
        level_case{"CombinedOneAlerts",
                   {"--combined-thresholds", "-w", "6", "-w", "50%"},
                   both(6, 50, {}, {}),
                   "OK",
                   0},
        level_case{"CombinedBothAlert",
                   {"-w", "6", "-w", "70%", "--combined-thresholds"},
                   both(6, 70, {}, {}),
                   "WARNING",
                   1},
        level_case{"CombinedMilder",
                   {"-w", "6", "-w", "70%", "-c", "5", "--combined-thresholds"},
                   both(6, 70, 5, {}),
                   "WARNING",
                   1},
        // Inode thresholds do not change the space entry.
        level_case{"InodesOnly", {"-W", "10", "-K", "5"}, levels{}, "OK", 0}),
    [](const auto& info) { return info.param.name; });

TEST_F(e2e, InodeThresholdsAndPerfdata) {
  std::string dir = mount("inodes", 4 * MiB, 10, 0);
  ASSERT_FALSE(dir.empty());
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(sb->fill_file(dir + "/f" + std::to_string(i), 100));
  ASSERT_TRUE(sb->set_mtab("inode-dev @ROOT@/inodes tmpfs rw 0 0\n")) << sb->error();
  disk_figures f = fig(dir);
  ASSERT_GT(f.used_inodes_pct, 50);
  ASSERT_LT(f.used_inodes_pct, 70);
  levels l;
  l.warn_inode_pct = 50;
  l.crit_inode_pct = 30;
  std::string space = " " + space_perfdata(dir, f, "MiB");
  run_result r = run({"-W", "50", "-K", "30%", "--inode-perfdata"});
  EXPECT_EQ(r.out, status_line("WARNING", disk_text(dir, f, "MiB"),
                               space + " " + inode_perfdata(dir, f, l)))
      << r;
  EXPECT_EQ(r.exit_status, 1);
  r = run({"--iwarning=50", "--icritical=45", "-v"});
  EXPECT_EQ(r.out, status_line("CRITICAL", disk_text(dir, f, "MiB", "CRITICAL"), space)) << r;
  EXPECT_EQ(r.exit_status, 2);
  // Without thresholds the inode entries show none.
  r = run({"--inode-perfdata", "-M"});
  EXPECT_EQ(r.out, status_line("OK", disk_text("inode-dev", f, "MiB"),
                               " " + space_perfdata("inode-dev", f, "MiB") + " " +
                                   inode_perfdata("inode-dev", f)))
      << r;
}

// A tmpfs without an inode limit reports no inodes: "inode=-)" and -1.
TEST_F(e2e, NoInodeFigures) {
  std::string dir = mount("noinodes", 4 * MiB, 0, MiB);
  ASSERT_FALSE(dir.empty());
  ASSERT_TRUE(sb->set_mtab("ni @ROOT@/noinodes tmpfs rw 0 0\n")) << sb->error();
  disk_figures f = fig(dir);
  if (f.total_inodes != 0) GTEST_SKIP() << "this kernel reports inodes for nr_inodes=0";
  EXPECT_EQ(f.used_inodes_pct, -1);
  std::string text = disk_text(dir, f, "MiB");
  EXPECT_TRUE(text.ends_with(" inode=-);")) << text;
  run_result r = run({"--inode-perfdata", "-n"});
  EXPECT_EQ(r.out, status_line("OK", disk_text(dir, f, "MiB", "", true),
                               " " + space_perfdata(dir, f, "MiB") + " " + inode_perfdata(dir, f),
                               true, true))
      << r;
  EXPECT_NE(r.out.find("_inode_percent=-1%;;;0;100"), std::string::npos) << r;
}

// The unit options: the last one wins, wherever it stands.
struct unit_case {
  std::vector<std::string> opts;
  uint64_t mult;
  std::string units;
};

std::ostream& operator<<(std::ostream& os, const unit_case& c) {
  for (const std::string& o : c.opts) os << o << " ";
  return os << "-> " << c.mult << " " << c.units;
}

class Units : public e2e, public ::testing::WithParamInterface<unit_case> {};

TEST_P(Units, ScaleTheFigures) {
  const unit_case& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(use_mtab("basic.mtab"));
  std::vector<std::string> args = c.opts;
  args.insert(args.end(), {"-w", "10%", "-c", "5%", "-p", "@ROOT@/big"});
  run_result r = run(args);
  disk_figures f = fig(big, c.mult);
  EXPECT_EQ(r.out, status_line("OK", disk_text(big, f, c.units),
                               " " + space_perfdata(big, f, c.units, pct(10, 5))))
      << r;
  EXPECT_EQ(r.exit_status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Units,
    ::testing::Values(
        unit_case{{"-u", "bytes"}, 1, "B"}, unit_case{{"-u", "kB"}, 1024, "kB"},
        unit_case{{"-u", "MB"}, 1048576, "MB"}, unit_case{{"-u", "GB"}, 1073741824, "GB"},
        unit_case{{"-u", "TB"}, 1099511627776, "TB"}, unit_case{{"-u", "KiB"}, 1024, "KiB"},
        unit_case{{"--units=MiB"}, 1048576, "MiB"}, unit_case{{"-u", "GiB"}, 1073741824, "GiB"},
        unit_case{{"-u", "TiB"}, 1099511627776, "TiB"}, unit_case{{"-k"}, 1024, "kB"},
        unit_case{{"--kilobytes"}, 1024, "kB"}, unit_case{{"-m"}, 1048576, "MB"},
        unit_case{{"--megabytes"}, 1048576, "MB"},
        unit_case{{"-k", "-u", "MiB", "-m"}, 1048576, "MB"},
        unit_case{{"-m", "-u", "bytes"}, 1, "B"}, unit_case{{}, 1048576, "MiB"}),
    [](const auto& info) {
      std::string n = std::to_string(info.index);
      for (const std::string& a : info.param.opts)
        for (char c : a) n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return n;
    });

// ext4 made with 5% reserved blocks: available < free; -f counts the size
// as used + available; the percentages never count the reserve.
class Reserved : public e2e, public ::testing::WithParamInterface<std::tuple<bool, std::string>> {};

TEST_P(Reserved, BlocksOfExt4) {
  auto [ignore_reserved, unit] = GetParam();
  std::string dir = sb->mount_ext4("ext", 64 * MiB, 5);
  VOLPROBE_SETUP(*sb, dir);
  ASSERT_TRUE(sb->fill_file(dir + "/data", 8 * MiB)) << sb->error();
  ASSERT_TRUE(sb->set_mtab("/dev/loop-e2e @ROOT@/ext ext4 rw,relatime 0 0\n")) << sb->error();
  uint64_t mult = unit == "bytes" ? 1 : MiB;
  std::string units = mult == 1 ? "B" : "MiB";
  std::vector<std::string> args = {"-w", "10%", "-c", "5%", "-u", unit, "-p", dir};
  if (ignore_reserved) args.push_back("-f");
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto before = query_fs(dir);
    run_result r = run(args);
    auto after = query_fs(dir);
    ASSERT_TRUE(before && after);
    if (!(*before == *after) && attempt == 0) continue;  // changed under the run
    ASSERT_LT(before->bavail, before->bfree);
    disk_figures f = figures_of(*before, mult, ignore_reserved);
    disk_figures plain = figures_of(*before, mult, false);
    EXPECT_EQ(f.used_pct, plain.used_pct);
    if (ignore_reserved) {
      EXPECT_LT(f.total_blocks, plain.total_blocks);
    }
    EXPECT_EQ(r.out, status_line("OK", disk_text(dir, f, units),
                                 " " + space_perfdata(dir, f, units, pct(10, 5))))
        << r;
    EXPECT_EQ(r.exit_status, 0);
    break;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Reserved,
                         ::testing::Combine(::testing::Bool(), ::testing::Values("bytes", "MiB")),
                         [](const auto& info) {
                           return std::get<1>(info.param) +
                                  (std::get<0>(info.param) ? "_IgnoringReserved" : "");
                         });

}  // namespace
}  // namespace volprobe::test
