// SPDX-License-Identifier: GPL-3.0-or-later
// A -p that finds the mount table unchanged keeps it instead of reading it
// again; the records, the entries they point at and the table in force must
// come out as with a fresh read.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "check/measure.h"
#include "support/sandbox.h"
#include "support/select_line.h"

namespace volprobe {
namespace {

using strings = std::vector<std::string>;

// The options with the inventory they select from.
struct settings : check_options {
  mount_inventory mounts;
  explicit settings(const char* table, bool reuse = true) : mounts(table, reuse) {
    mounts.read();
  }
};

// The -p probe the run makes: a stat of the path.
struct stat_prober : path_prober {
  report_format o;
  int probe(const path_parameter& path, const mount_entry* filesystem, bool trace) override {
    return stat_path(o, trace, path, filesystem);
  }
};

int parse(settings& s, const strings& args) {
  stat_prober prober;
  test::select_line(s, s.mounts, args, prober);
  return 1;
}

std::string text_of(const mount_entry* e) {
  if (!e) return "none";
  return "(" + std::string(e->device) + " " + std::string(e->mount_dir) + " " +
         std::string(e->fs_type) + ")";
}

// What the rest of the run can observe of the records and the table: each
// record's name, group and entry, and the entries of the table in force.
std::string observable(const settings& s) {
  std::string out;
  for (const path_parameter& p : s.paths)
    out += std::string(p.name) + " [" + (p.group ? *p.group : "-") + "] -> " + text_of(p.best_match) + "\n";
  out += "table:\n";
  for (const mount_entry* e : s.mounts.table()) out += text_of(e) + "\n";
  return out;
}

struct reuse_case {
  const char* what;
  strings args;  // "@ROOT@" stands for the sandbox
};

class MountReuse : public ::testing::TestWithParam<reuse_case> {
 protected:
  void SetUp() override {
    sb = std::make_unique<test::sandbox>();
    VOLPROBE_REQUIRE_SANDBOX(*sb);
    for (const char* d : {"a", "b", "c", "a/deep"})
      ASSERT_FALSE(sb->mount_tmpfs(d, 1 << 20, 100, std::string("dev-") + d).empty())
          << sb->error();
    // A filesystem mounted over another, and one device on two mount points.
    ASSERT_FALSE(sb->mount_tmpfs("b", 1 << 20, 100, "dev-over").empty()) << sb->error();
    ASSERT_FALSE(sb->mount_tmpfs("d", 1 << 20, 100, "dev-a").empty()) << sb->error();
    for (const char* d : {"a/x", "a/y", "c/z", "a/deep/x", "dev-a"})
      ASSERT_FALSE(sb->make_dir(d).empty()) << sb->error();
    // A -p naming a device is probed as a relative path.
    ASSERT_EQ(chdir(sb->root().c_str()), 0);
  }

  // Option processing of the case, with or without reusing the table.
  std::unique_ptr<settings> process(bool reuse) {
    auto s = std::make_unique<settings>("/proc/self/mounts", reuse);
    first_table = s->mounts.table();
    strings args;
    for (const std::string& a : GetParam().args) args.push_back(sb->expand(a));
    EXPECT_EQ(parse(*s, args), 1);
    return s;
  }

  std::unique_ptr<test::sandbox> sb;
  mount_list first_table;  // the table in force before the last processing
};

TEST_P(MountReuse, GivesWhatFreshReadsGive) {
  auto fresh = process(false);
  EXPECT_NE(fresh->mounts.table(), first_table) << "a fresh read makes new entries";
  auto reused = process(true);
  EXPECT_EQ(observable(*reused), observable(*fresh));
  EXPECT_EQ(reused->mounts.table(), first_table) << "the table never changed: it is kept";
}

const strings thr = {"-w", "10%", "-c", "5%"};
strings with(strings a, const strings& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

INSTANTIATE_TEST_SUITE_P(
    Table, MountReuse,
    ::testing::Values(
        reuse_case{"Paths", with(thr, {"-p", "@ROOT@/a", "-p", "@ROOT@/b", "-p", "@ROOT@/c"})},
        reuse_case{"Repeats", with(thr, {"-p", "@ROOT@/a", "-p", "@ROOT@/a/x", "-p", "@ROOT@/a"})},
        reuse_case{"DeviceAndBelow",
                   with(thr, {"-p", "dev-a", "-p", "@ROOT@/a/deep/x", "-p", "@ROOT@/d"})},
        reuse_case{"Group", with({"-g", "G"}, with(thr, {"-p", "@ROOT@/a", "-p", "@ROOT@/a/y",
                                                      "-p", "@ROOT@/b"}))},
        reuse_case{"RegexThenPaths",
                   with(thr, {"-r", "dev-", "-p", "@ROOT@/a", "-p", "@ROOT@/c/z"})},
        reuse_case{"ClearSeedsEveryEntry",
                   with(thr, {"-C", "-w", "1%", "-c", "1%", "-p", "@ROOT@/a", "-p", "@ROOT@/b"})},
        reuse_case{"ClearAfterPaths",
                   with(thr, with({"-p", "@ROOT@/a", "-C", "-g", "H"},
                                with(thr, {"-p", "@ROOT@/a", "-p", "@ROOT@/c", "-C"})))},
        reuse_case{"ExactAndIgnore", with({"-E"}, with(thr, {"-p", "@ROOT@/a", "-A", "-i",
                                                           "dev-c", "-p", "@ROOT@/c"}))},
        reuse_case{"PositionalAfter", with(thr, {"-p", "@ROOT@/b", "@ROOT@/a"})}),
    [](const auto& info) { return std::string(info.param.what); });

class MountChange : public ::testing::Test {
 protected:
  void SetUp() override {
    sb = std::make_unique<test::sandbox>();
    VOLPROBE_REQUIRE_SANDBOX(*sb);
    ASSERT_FALSE(sb->mount_tmpfs("a", 1 << 20, 100, "dev-a").empty()) << sb->error();
    s = std::make_unique<settings>("/proc/self/mounts");  // the sandbox's mounts
    ASSERT_EQ(parse(*s, {"-w", "10%", "-c", "5%", "-p", sb->path("a")}), 1);
  }
  std::unique_ptr<test::sandbox> sb;
  std::unique_ptr<settings> s;
};

TEST_F(MountChange, AMountSinceTheLastReadIsSeen) {
  ASSERT_FALSE(sb->mount_tmpfs("a/new", 1 << 20, 100, "dev-new").empty()) << sb->error();
  const mount_list before = s->mounts.table();
  ASSERT_EQ(parse(*s, {"-w", "10%", "-c", "5%", "-p", sb->path("a/new")}), 1);
  EXPECT_NE(s->mounts.table(), before) << "read afresh";
  EXPECT_EQ(std::next(s->paths.begin())->best_match->device, "dev-new");
}

TEST_F(MountChange, AnUnmountSinceTheLastReadIsSeen) {
  ASSERT_EQ(umount(sb->path("a").c_str()), 0);
  const mount_list before = s->mounts.table();
  ASSERT_EQ(parse(*s, {"-w", "10%", "-c", "5%", "-p", sb->path("a") + "/."}), 1);
  EXPECT_NE(s->mounts.table(), before) << "read afresh";
  EXPECT_NE(std::next(s->paths.begin())->best_match->device, "dev-a");
}

TEST_F(MountChange, AnUntouchedRegularFileTableIsKept) {
  settings file(VOLPROBE_FIXTURE_DIR "/check/seed.mtab");
  const mount_list before = file.mounts.table();
  ASSERT_EQ(parse(file, {"-w", "10%", "-c", "5%", "-p", "/", "-p", "/"}), 1);
  EXPECT_TRUE(file.mounts.watch().unchanged(file.mounts.table_path()));
  EXPECT_EQ(file.mounts.table(), before) << "kept, not read again";
}

}  // namespace
}  // namespace volprobe
