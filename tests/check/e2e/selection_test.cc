// SPDX-License-Identifier: GPL-3.0-or-later
// Which filesystems a run measures: seeding from the mount table and its
// filters, path selection and its order rules, positional arguments, groups,
// and the paths that end the run (not found, not accessible).
#include <filesystem>

#include "check/e2e/e2e.h"

namespace volprobe::test {
namespace {

// The status-line text and performance data of a disk of the seeding cases:
// small, big, or one of the 4 MiB extra mounts with 1 MiB used.
std::pair<std::string, std::string> seeded(const std::string& rel) {
  if (rel == "small") return {small_text, small_perf};
  if (rel == "big") return {big_text, big_perf};
  return {" /tmp/volprobe-e2e/" + rel + " 3 MiB (75.00% inode=98%);",
          " /tmp/volprobe-e2e/" + rel + "=1MiB;;;0;4"};
}

// A run over a fixture table whose mount points are all tmpfs mounts: the
// disks it reports (by mount point, relative to the sandbox), in order.
struct seeding_case {
  std::string name;
  std::string mtab;
  std::vector<std::string> extra_mounts;  // 4 MiB tmpfs, 1 MiB used, each
  std::vector<std::string> args;
  std::vector<std::string> reported;
};

std::ostream& operator<<(std::ostream& os, const seeding_case& c) { return os << c.name; }

class Seeding : public e2e, public ::testing::WithParamInterface<seeding_case> {};

TEST_P(Seeding, ReportsExactlyTheseDisks) {
  const seeding_case& c = GetParam();
  for (const std::string& m : c.extra_mounts) ASSERT_FALSE(mount(m, 4 * MiB, 100, MiB).empty());
  ASSERT_NO_FATAL_FAILURE(use_mtab(c.mtab));
  std::string texts, perf;
  for (const std::string& rel : c.reported) {
    texts += seeded(rel).first;
    perf += seeded(rel).second;
  }
  bool none = c.reported.empty();
  expect_run(
      c.args,
      "DISK " + std::string(none ? "UNKNOWN" : "OK") + " - free space:" + texts + "|" + perf + "\n",
      none ? 3 : 0);
}

const std::vector<std::string> filter_mounts = {"nfs", "smb", "slashes", "auto", "cdrom", "gvfs"};
const std::vector<std::string> fuse_mounts = {"s3", "gcs", "ceph", "bind", "usb", "gvfs"};
const std::vector<std::string> fake_mounts = {"f-tmpfs",   "f-devtmpfs",  "f-sysfs",   "f-proc",
                                              "f-debugfs", "f-tracefs",   "f-fusectl", "f-cgroup",
                                              "f-cgroup2", "f-ramtmpfsx", "f-Proc"};

INSTANTIATE_TEST_SUITE_P(
    Table, Seeding,
    ::testing::Values(
        // proc has no blocks; iso9660 and fuse.gvfsd-fuse are excluded by
        // default; remote entries are measured without -l.
        seeding_case{"Default",
                     "filters.mtab",
                     filter_mounts,
                     {"-u", "MiB"},
                     {"small", "big", "nfs", "smb", "slashes", "auto"}},
        // Remote: host:path, and //share of type cifs; //x of type nfs4 is
        // local. -l also leaves autofs unseeded.
        seeding_case{"Local", "filters.mtab", filter_mounts, {"-l"}, {"small", "big", "slashes"}},
        seeding_case{
            "StatRemote", "filters.mtab", filter_mounts, {"-L"}, {"small", "big", "slashes"}},
        seeding_case{"LocalLong",
                     "filters.mtab",
                     filter_mounts,
                     {"--stat-remote-fs"},
                     {"small", "big", "slashes"}},
        seeding_case{"ExcludeType",
                     "filters.mtab",
                     filter_mounts,
                     {"-X", "ext4"},
                     {"small", "nfs", "smb", "slashes", "auto"}},
        seeding_case{"ExcludeTwoTypes",
                     "filters.mtab",
                     filter_mounts,
                     {"-X", "ext4", "--exclude-type=nfs"},
                     {"small", "smb", "slashes", "auto"}},
        seeding_case{"ExcludeDevice",
                     "filters.mtab",
                     filter_mounts,
                     {"-x", "big-dev"},
                     {"small", "nfs", "smb", "slashes", "auto"}},
        seeding_case{"ExcludeRemoteDevice",
                     "filters.mtab",
                     filter_mounts,
                     {"-x", "server:/export"},
                     {"small", "big", "smb", "slashes", "auto"}},
        seeding_case{"ExcludeMountPoint",
                     "filters.mtab",
                     filter_mounts,
                     {"-x", "@ROOT@/big"},
                     {"small", "nfs", "smb", "slashes", "auto"}},
        seeding_case{"IncludeType", "filters.mtab", filter_mounts, {"-N", "tmpfs"}, {"small"}},
        seeding_case{"IncludeTwoTypes",
                     "filters.mtab",
                     filter_mounts,
                     {"-N", "tmpfs", "-N", "nfs"},
                     {"small", "nfs"}},
        // A type with *, ? or [ is a shell pattern; any other is a name.
        seeding_case{"ExcludeTypePattern", "filters.mtab", filter_mounts, {"-X", "n?s*"},
                     {"small", "big", "smb", "auto"}},
        seeding_case{"IncludeTypePattern", "filters.mtab", filter_mounts, {"-N", "[ct]*"},
                     {"small", "smb"}},
        seeding_case{"ExcludeTypePatternBesideName", "filters.mtab", filter_mounts,
                     {"-X", "ext4", "-X", "*fs"}, {"slashes"}},
        // A FUSE network filesystem is remote for -l, whatever its source.
        seeding_case{"Fuse", "fuse.mtab", fuse_mounts, {"-u", "MiB"},
                     {"small", "big", "s3", "gcs", "ceph", "bind", "usb"}},
        seeding_case{"FuseLocal", "fuse.mtab", fuse_mounts, {"-l"},
                     {"small", "big", "bind", "usb"}},
        seeding_case{"FuseExcludeAll", "fuse.mtab", fuse_mounts, {"-X", "fuse.*"},
                     {"small", "big", "usb"}},
        seeding_case{"FuseExcludeOne", "fuse.mtab", fuse_mounts, {"-X", "fuse.s3f?"},
                     {"small", "big", "gcs", "ceph", "bind", "usb"}},
        seeding_case{"FuseIncludeFamily", "fuse.mtab", fuse_mounts, {"-N", "fuse*"},
                     {"s3", "gcs", "ceph", "bind", "usb"}},
        seeding_case{"FusePlainNameIsExact", "fuse.mtab", fuse_mounts, {"-X", "fuse"},
                     {"small", "big", "s3", "gcs", "ceph", "bind", "usb"}},
        seeding_case{"FuseLocalIncludeFamily", "fuse.mtab", fuse_mounts, {"-l", "-N", "fuse.*"},
                     {"bind"}},
        // The built-in exclusion wins over an inclusion.
        seeding_case{"IncludeExcludedType", "filters.mtab", filter_mounts, {"-N", "iso9660"}, {}},
        seeding_case{"IncludeGvfs", "filters.mtab", filter_mounts, {"-N", "fuse.gvfsd-fuse"}, {}},
        seeding_case{"SkipFakeInFilters",
                     "filters.mtab",
                     filter_mounts,
                     {"--skip-fake-fs"},
                     {"big", "nfs", "smb", "slashes", "auto"}},
        seeding_case{"SkipFakeAndLocal",
                     "filters.mtab",
                     filter_mounts,
                     {"-l", "--skip-fake-fs"},
                     {"big", "slashes"}},
        // With no blocks only proc would be skipped; here every type has them.
        seeding_case{"FakeTypesMeasured",
                     "fake.mtab",
                     fake_mounts,
                     {"-u", "MiB"},
                     {"f-tmpfs", "f-devtmpfs", "f-sysfs", "f-proc", "f-debugfs", "f-tracefs",
                      "f-fusectl", "f-cgroup", "f-cgroup2", "f-ramtmpfsx", "f-Proc"}},
        // Exact, case-sensitive types, and anything containing "tmpfs"; the
        // first table entry is among the skipped.
        seeding_case{
            "SkipFake", "fake.mtab", fake_mounts, {"--skip-fake-fs"}, {"f-cgroup2", "f-Proc"}},
        // The same mount point twice: one record, resolved to the later entry.
        seeding_case{"DuplicateLaterWins", "duplicate.mtab", {}, {"-X", "tmpfs"}, {"small"}},
        seeding_case{"DuplicateLaterExcluded", "duplicate.mtab", {}, {"-X", "xfs"}, {"big"}},
        // Selection by expression, then removal of the selected by expression
        // (-W 0 is a threshold text that never alerts here).
        seeding_case{"AllThenIgnore", "basic.mtab", {}, {"-W", "0", "-A", "-i", "small$"}, {"big"}},
        seeding_case{
            "AllThenIgnoreByDevice", "basic.mtab", {}, {"-W", "0", "-A", "-i", "^big-"}, {"small"}},
        seeding_case{
            "AllThenIgnoreCaseless", "basic.mtab", {}, {"-W", "0", "-A", "-I", "SMALL$"}, {"big"}},
        seeding_case{"IgnoreIsCaseSensitive",
                     "basic.mtab",
                     {},
                     {"-W", "0", "-A", "-i", "SMALL$"},
                     {"small", "big"}},
        seeding_case{"IgnoreEverything", "basic.mtab", {}, {"-W", "0", "-A", "-i", "."}, {}},
        seeding_case{"RegexByDevice", "basic.mtab", {}, {"-W", "0", "-r", "^big-dev$"}, {"big"}},
        seeding_case{"RegexCaseless", "basic.mtab", {}, {"-W", "0", "-R", "SMALL-DEV"}, {"small"}},
        // Positional arguments: one path only; a number after the path is
        // ignored.
        seeding_case{
            "PositionalPaths", "basic.mtab", {}, {"@ROOT@/small", "@ROOT@/big"}, {"small"}},
        seeding_case{"PositionalPathThenNumber", "basic.mtab", {}, {"@ROOT@/big", "80"}, {"big"}},
        // A path the filters skip has marked its mount point as seen: a later
        // path there is skipped too, even one with a group.
        seeding_case{"FilteredMarksSeen",
                     "basic.mtab",
                     {},
                     {"-X", "tmpfs", "-W", "0", "-p", "@ROOT@/small", "-C", "-g", "grp", "-W", "0",
                      "-p", "@ROOT@/small/."},
                     {}},
        // Two paths on one mount point: the second is skipped silently.
        seeding_case{"SameMountPointTwice",
                     "basic.mtab",
                     {},
                     {"-u", "MiB", "-W", "0", "-p", "@ROOT@/big", "-p", "@ROOT@/big/."},
                     {"big"}}),
    [](const auto& info) { return info.param.name; });

std::string not_accessible(const std::string& path) {
  return "DISK CRITICAL - " + path + " is not accessible: No such file or directory\n";
}

const std::string small_line = "DISK OK - free space:" + small_text + "|" + small_perf + "\n";

// What --ignore-missing changes: a run without it, then the same run with
// it. A -p path that is not there, an expression that matches nothing and a
// selection that leaves everything out select nothing; what remains is
// reported, and a run with nothing left ends OK, naming what was missing.
struct missing_case {
  const char* name;
  std::vector<std::string> args;
  std::string out_without;
  int status_without;
  std::string out_with;
};

std::ostream& operator<<(std::ostream& os, const missing_case& c) { return os << c.name; }

class IgnoreMissing : public e2e, public ::testing::WithParamInterface<missing_case> {};

TEST_P(IgnoreMissing, SelectsNothingInsteadOfEndingTheRun) {
  const missing_case& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(use_mtab("basic.mtab"));
  expect_run(c.args, c.out_without, c.status_without);
  std::vector<std::string> with = {"--ignore-missing"};
  with.insert(with.end(), c.args.begin(), c.args.end());
  expect_run(with, c.out_with, 0);
}

const std::string big_line = "DISK OK - free space:" + big_text + "|" + big_perf + "\n";
const std::string gone = "/tmp/volprobe-e2e/gone";

INSTANTIATE_TEST_SUITE_P(
    Table, IgnoreMissing,
    ::testing::Values(
        missing_case{"MissingPath", {"-W", "0", "-p", "@ROOT@/gone"},
                     "DISK CRITICAL - " + gone + " is not accessible: No such file or directory\n",
                     2, "DISK OK - nothing to check: " + gone + " not found\n"},
        missing_case{"MissingPathBesideAnother", {"-W", "0", "-p", "@ROOT@/gone", "-p", "@ROOT@/big"},
                     "DISK CRITICAL - " + gone + " is not accessible: No such file or directory\n",
                     2, big_line},
        missing_case{"MissingPathBesideAnotherInTheTable",
                     {"-H", "-W", "0", "-p", "@ROOT@/gone", "-p", "@ROOT@/big"},
                     gone + " is not accessible: No such file or directory\n", 2,
                     "Status    Free   Avail   Total    Type   Mount Point          \n"
                     "--------------------------------------------------------------\n"
                     "OK       75.0%    51MB    68MB   tmpfs   /tmp/volprobe-e2e/big\n"},
        missing_case{"MissingPathUnderKeepGoing",
                     {"--keep-going", "-W", "0", "-p", "@ROOT@/big", "-p", "@ROOT@/gone"},
                     "DISK CRITICAL: " + gone + " not found\n", 2, big_line},
        missing_case{"TwoMissing", {"-W", "0", "-p", "@ROOT@/gone", "-p", "@ROOT@/gone/too"},
                     "DISK CRITICAL - " + gone + " is not accessible: No such file or directory\n",
                     2,
                     "DISK OK - nothing to check: " + gone + " not found, " + gone +
                         "/too not found\n"},
        missing_case{"RegexMatchingNothing", {"-W", "0", "-r", "^/data$"},
                     "DISK UNKNOWN: Regular expression did not match any path or disk - ^/data$\n",
                     3, "DISK OK - nothing to check: no filesystem matches ^/data$\n"},
        missing_case{"RegexMatchingNothingBesideAPath",
                     {"-W", "0", "-r", "^/data$", "-p", "@ROOT@/big"},
                     "DISK UNKNOWN: Regular expression did not match any path or disk - ^/data$\n",
                     3, big_line},
        missing_case{"EverythingExcluded", {"-x", "@ROOT@/big", "-W", "0", "-p", "@ROOT@/big"},
                     "DISK UNKNOWN - free space:|\n", 3,
                     "DISK OK - nothing to check: every selected filesystem is left out\n"},
        missing_case{"EverythingIgnored", {"-W", "0", "-A", "-i", "."},
                     "DISK UNKNOWN - free space:|\n", 3,
                     "DISK OK - nothing to check: every selected filesystem is left out\n"},
        missing_case{"MissingAndTheRestExcluded",
                     {"-X", "tmpfs", "-W", "0", "-p", "@ROOT@/gone", "-p", "@ROOT@/small"},
                     "DISK CRITICAL - " + gone + " is not accessible: No such file or directory\n",
                     2, "DISK OK - nothing to check: " + gone + " not found\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A remote entry whose mount point is gone: skipped unprobed with -l,
// probed (and fatal) with -L and without any locality option.
TEST_F(e2e, InaccessibleRemoteEntry) {
  ASSERT_NO_FATAL_FAILURE(use_mtab("remote-gone.mtab"));
  expect_run({"-l"}, small_line, 0);
  for (const char* opt : {"-L", "-v"})
    expect_run({opt}, not_accessible("/tmp/volprobe-e2e/gone"), 2);
}

// A mount point "none" is skipped after its probe, which looks at the
// relative path "none" in the working directory.
TEST_F(e2e, NoneMountPoint) {
  ASSERT_NO_FATAL_FAILURE(use_mtab("none.mtab"));
  std::string cwd = sb->make_dir("cwd");
  ASSERT_FALSE(sb->make_dir("cwd/none").empty());
  run_options o;
  o.cwd = cwd;
  expect_run({"-u", "MiB"}, small_line, 0, o);
  o.cwd = small;
  expect_run({"-u", "MiB"}, not_accessible("none"), 2, o);
}

// "\040" in the table is a blank; a label with a blank is quoted in the
// performance data.
TEST_F(e2e, MountPointWithABlank) {
  std::string dir = mount("my disk", 8 * MiB, 1000, 3 * MiB);
  ASSERT_FALSE(dir.empty());
  ASSERT_NO_FATAL_FAILURE(use_mtab("space.mtab"));
  const std::string expected =
      "DISK OK - free space: /tmp/volprobe-e2e/my disk 5 MiB (62.50% inode=100%);"
      "| '/tmp/volprobe-e2e/my disk'=3MiB;;;0;8\n";
  expect_run({"-u", "MiB"}, expected, 0);
  expect_run({"-W", "0", "-p", dir}, expected, 0);
}

// The same mount point twice: the later entry labels the disk (by device).
TEST_F(e2e, DuplicateMountPointResolvesToTheLaterEntry) {
  ASSERT_NO_FATAL_FAILURE(use_mtab("duplicate.mtab"));
  for (auto args :
       {std::vector<std::string>{"-M"},
        std::vector<std::string>{"-M", "-W", "0", "-p", "@ROOT@/small", "-p", "@ROOT@/big"}}) {
    expect_run(args,
               "DISK OK - free space: second 5 MiB (62.50% inode=100%);"
               " big-dev 48 MiB (75.00% inode=100%);| second=3MiB;;;0;8 big-dev=16MiB;;;0;64\n",
               0);
  }
}

// -p names a device as well as a path.
TEST_F(e2e, PathByDeviceName) {
  ASSERT_NO_FATAL_FAILURE(use_mtab("basic.mtab"));
  // The device text must exist for the probe: make it a relative path.
  ASSERT_FALSE(sb->make_dir("cwd/big-dev").empty());
  run_options o;
  o.cwd = at("cwd");
  expect_run({"-W", "0", "-p", "big-dev"},
             "DISK OK - free space:" + big_text + "|" + big_perf + "\n", 0, o);
}

// A path below a mount point resolves to it by prefix; with -E only the
// exact mount point does.
TEST_F(e2e, ExactMatch) {
  ASSERT_NO_FATAL_FAILURE(use_mtab("basic.mtab"));
  ASSERT_FALSE(sb->make_dir("small/sub").empty());
  expect_run({"-W", "0", "-p", "@ROOT@/small/sub"}, small_line, 0);
  expect_run({"-E", "-W", "0", "-p", "@ROOT@/small/sub"},
             "DISK CRITICAL: /tmp/volprobe-e2e/small/sub not found\n", 2);
  expect_run({"-E", "-W", "0", "-p", "@ROOT@/small"}, small_line, 0);
}

// A selected path that no entry holds ends the run before anything is
// measured, even after a good path.
TEST_F(e2e, NotFound) {
  ASSERT_TRUE(sb->set_mtab("small-dev @ROOT@/small tmpfs rw 0 0\n")) << sb->error();
  for (auto args : {std::vector<std::string>{"-w", "1", "-p", "@ROOT@/big"},
                    std::vector<std::string>{"-w", "1", "-p", "@ROOT@/small", "-p", "@ROOT@/big"},
                    std::vector<std::string>{"@ROOT@/big"}}) {
    expect_run(args, "DISK CRITICAL: /tmp/volprobe-e2e/big not found\n", 2);
  }
}

TEST_F(e2e, NotAccessible) {
  ASSERT_NO_FATAL_FAILURE(use_mtab("basic.mtab"));
  // Found in the table (below small), but not there.
  for (auto args :
       {std::vector<std::string>{"-w", "1", "-p", "@ROOT@/small/missing"},
        std::vector<std::string>{"-w", "1", "-p", "@ROOT@/big", "-p", "@ROOT@/small/missing"},
        std::vector<std::string>{"@ROOT@/small/missing"}}) {
    expect_run(args, not_accessible("/tmp/volprobe-e2e/small/missing"), 2);
  }
}

// The path exists and resolves (by prefix) to an entry whose mount point
// does not: the usage query fails after the probe succeeded. The run ends
// CRITICAL in the not-accessible form with the query's error, instead of
// reporting the figures of the disk measured before it.
TEST_F(e2e, UsageQueryFailsAfterTheProbe) {
  ASSERT_NO_FATAL_FAILURE(use_mtab("query-fails.mtab"));
  ASSERT_FALSE(sb->make_dir("abc").empty());
  for (auto args :
       {std::vector<std::string>{"-w", "1", "-p", "@ROOT@/abc"},
        std::vector<std::string>{"-w", "1", "-p", "@ROOT@/small", "-p", "@ROOT@/abc"}}) {
    expect_run(args, not_accessible("/tmp/volprobe-e2e/abc"), 2);
  }
}

// -g: the members' figures summed under the group name (72 MiB, 19 used,
// 53 free: 73.61%); the thresholds apply to the sum (small alone, 62.5%
// free, would warn at 70%).
TEST_F(e2e, GroupSumsItsMembers) {
  ASSERT_NO_FATAL_FAILURE(use_mtab("basic.mtab"));
  expect_run({"-w", "70%", "-c", "5%", "-g", "grp", "-p", "@ROOT@/small", "-p", "@ROOT@/big"},
             "DISK OK - free space: grp 53 MiB (73.61% inode=100%);| grp=19MiB;21;68;0;72\n", 0);
  // The same paths without the group: small warns.
  expect_run({"-w", "70%", "-c", "5%", "-p", "@ROOT@/small", "-p", "@ROOT@/big"},
             "DISK WARNING - free space:" + small_text + big_text +
                 "| /tmp/volprobe-e2e/small=3MiB;2;7;0;8 /tmp/volprobe-e2e/big=16MiB;19;60;0;64\n",
             1);
}

// -g without paths puts every seeded entry into the group, a zero-block
// first entry (/proc) included; members are never filtered.
TEST_F(e2e, GroupOfTheWholeTable) {
  ASSERT_NO_FATAL_FAILURE(use_mtab("group.mtab"));
  const std::string expected =
      "DISK OK - free space: all 53 MiB (73.61% inode=100%);| all=19MiB;;;0;72\n";
  expect_run({"-g", "all"}, expected, 0);
  expect_run({"-g", "all", "-X", "tmpfs", "-l", "-N", "ext4"}, expected, 0);
}

// A group with one member has that member's figures under the group name.
TEST_F(e2e, GroupOfOne) {
  ASSERT_NO_FATAL_FAILURE(use_mtab("basic.mtab"));
  expect_run({"-g", "solo", "-W", "0", "-p", "@ROOT@/small", "-C", "-W", "0", "-p", "@ROOT@/big"},
             "DISK OK - free space: solo 5 MiB (62.50% inode=100%);" + big_text +
                 "| solo=3MiB;;;0;8" + big_perf + "\n",
             0);
}

// Thresholds belong to the paths selected after them; -C starts afresh and
// allows -E again. -w 10% -c 5% gives small the levels 7;7,
// -w 2 -c 1 gives small 6;7 and big 62;63.
TEST_F(e2e, ThresholdsFollowTheCommandLineOrder) {
  ASSERT_NO_FATAL_FAILURE(use_mtab("basic.mtab"));
  const std::string head = "DISK OK - free space:" + small_text + big_text;
  expect_run(
      {"-w", "10%", "-c", "5%", "-p", "@ROOT@/small", "-C", "-E", "-w", "2", "-c", "1", "-p",
       "@ROOT@/big"},
      head + "| /tmp/volprobe-e2e/small=3MiB;7;7;0;8 /tmp/volprobe-e2e/big=16MiB;62;63;0;64\n", 0);
  // The second selection of a path replaces its thresholds.
  const std::string both_units =
      head + "| /tmp/volprobe-e2e/small=3MiB;6;7;0;8 /tmp/volprobe-e2e/big=16MiB;62;63;0;64\n";
  expect_run({"-w", "10%", "-c", "5%", "-p", "@ROOT@/small", "-C", "-w", "2", "-c", "1", "-p",
              "@ROOT@/big", "-p", "@ROOT@/small"},
             both_units, 0);
  // -C without a selection seeds with the texts then; the run's own seeding
  // afterwards uses the texts in force at the end.
  expect_run({"-w", "10%", "-c", "5%", "-C", "-w", "2", "-c", "1"}, both_units, 0);
}

// The two leading whole numbers are used-space percentages (alerting above
// them); the path after them is selected. "full" is 95% used.
TEST_F(e2e, PositionalThresholds) {
  std::string full = mount("full", 10 * MiB, 100, 9 * MiB + MiB / 2);
  ASSERT_FALSE(full.empty());
  ASSERT_TRUE(sb->set_mtab("full-dev @ROOT@/full tmpfs rw 0 0\n")) << sb->error();
  struct row {
    std::vector<std::string> args;
    std::string state;
    int status;
  };
  for (const row& c :
       {row{{"80", "90", full}, "CRITICAL", 2}, row{{"80", "96", full}, "WARNING", 1},
        row{{"80", full}, "WARNING", 1}, row{{"96", full}, "OK", 0}, row{{full, "80"}, "OK", 0},
        row{{"--", "80", "90", full}, "CRITICAL", 2},
        row{{"-W", "0", "80", "90", full}, "CRITICAL", 2}})
    expect_run(c.args,
               "DISK " + c.state +
                   " - free space: /tmp/volprobe-e2e/full 0 MiB (5.00% inode=98%);"
                   "| /tmp/volprobe-e2e/full=9MiB;;;0;10\n",
               c.status);
}

// Option parsing stops at the first positional argument. An argument after
// it that looks like an option would be ignored, so it ends the run and is
// named as typed; a lone "-" and further words stay positional and unread.
TEST_F(e2e, OptionsAfterAPathEndTheRun) {
  ASSERT_NO_FATAL_FAILURE(use_mtab("basic.mtab"));
  const std::string refused = "DISK UNKNOWN: Options must come before paths: ";
  const std::string small_ok =
      "DISK OK - free space:" + small_text + "| /tmp/volprobe-e2e/small=3MiB;7;7;0;8\n";
  struct row {
    std::vector<std::string> args;
    std::string out;
    int status;
  };
  for (const row& c : {
           row{{"@ROOT@/small", "-w", "99%", "-c", "98%"},
               refused + "-w follows /tmp/volprobe-e2e/small\n", 3},
           row{{"-w", "90%", "-c", "5%", "@ROOT@/small", "-v"},
               refused + "-v follows /tmp/volprobe-e2e/small\n", 3},
           row{{"-w", "10%", "-c", "5%", "--", "@ROOT@/small", "--verbose"},
               refused + "--verbose follows /tmp/volprobe-e2e/small\n", 3},
           row{{"80", "-w", "10%", "@ROOT@/small"}, refused + "-w follows 80\n", 3},
           row{{"80", "90", "@ROOT@/small", "@ROOT@/big", "-5"}, refused + "-5 follows 80\n", 3},
           // The option is named as typed, "-to" as "-to".
           row{{"@ROOT@/small", "-to", "5"}, refused + "-to follows /tmp/volprobe-e2e/small\n", 3},
           // An argument that is neither a number nor a path says so.
           row{{"-w", "10", "%", "-c", "5%"},
               "DISK UNKNOWN: % is neither a number nor a path, and options must come before "
               "paths: -c follows it\n",
               3},
           // The name is shown as the mount table writes names.
           row{{"@ROOT@/small", "-w\nDISK OK"},
               refused + "-w\\012DISK OK follows /tmp/volprobe-e2e/small\n", 3},
           row{{"-w", "10%", "-c", "5%", "@ROOT@/small", "-"}, small_ok, 0},
           row{{"-w", "10%", "-c", "5%", "@ROOT@/small", "@ROOT@/big"}, small_ok, 0},
           row{{"80", "90", "@ROOT@/small"},
               "DISK OK - free space:" + small_text + "| /tmp/volprobe-e2e/small=3MiB;;;0;8\n", 0},
       }) {
    expect_run(c.args, c.out, c.status);
  }
}

}  // namespace
}  // namespace volprobe::test
