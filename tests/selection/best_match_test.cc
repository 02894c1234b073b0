// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <regex.h>

#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "selection/selection.h"

namespace volprobe {
namespace {

using table = std::vector<std::pair<std::string, std::string>>;  // device, mount point

// The entries of every table made, for the life of the test program.
mount_store& store() {
  // Mount lists are compared by entry address, so the entries must outlive each list made from
  // them; a static local is built on first use and kept across tests.
  static mount_store entries;
  return entries;
}

// Rows keep their order, so an expected position is simply the row's index in the table.
mount_list make_mounts(const table& rows) {
  mount_entries entries;
  for (const auto& [device, dir] : rows) entries.add(device, dir, "ext4", false);
  return store().add(std::move(entries));
}

// The position of `entry` in `mounts`, -1 for none.
int position(const mount_list& mounts, const mount_entry* entry) {
  // Compares addresses, not contents, so two rows with equal texts can still be told apart.
  for (size_t i = 0; i < mounts.size(); ++i)
    if (mounts[i] == entry) return static_cast<int>(i);
  return -1;
}

// Resolves one fresh record named `name` and gives the position of its entry.
int resolve(const mount_list& mounts, const std::string& name, bool exact) {
  // A new list for each call means the record starts without a match; an already resolved one
  // would be left alone.
  path_list list;
  list.add(name);
  resolve_records(list, list.begin(), mounts, exact);
  return position(mounts, list.begin()->best_match);
}

struct Case {
  std::string name;
  bool exact;
  int expected;  // position in the table, -1 for unresolved
};

void check_cases(const table& rows, const std::vector<Case>& cases) {
  const mount_list mounts = make_mounts(rows);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + (c.exact ? " exact" : ""));
    EXPECT_EQ(resolve(mounts, c.name, c.exact), c.expected);
  }
}

// Without exact, the prefix is compared by characters and not by path components, so "/variable"
// resolves to "/var". An empty name is shorter than each mount point here and stays unresolved.
// With exact, even a trailing slash prevents the match.
TEST(BestMatch, LongestMountPointPrefix) {
  check_cases({{"/dev/sda1", "/"}, {"/dev/sda2", "/var"}, {"/dev/sda3", "/var/log"}},
              {
                  {"/var/log/messages", false, 2},
                  {"/variable", false, 1},
                  {"/home", false, 0},
                  {"/var", false, 1},
                  {"/var/", false, 1},
                  {"", false, -1},
                  {"/var/log/messages", true, -1},
                  {"/home", true, -1},
                  {"/var", true, 1},
                  {"/var/", true, -1},
              });
}

// By prefix alone "/dev/sda1" would go to the mount point "/dev", row 1; equality with a device
// name is tried first and gives row 2.
TEST(BestMatch, DeviceWinsInBothModes) {
  const table rows = {{"/dev/root", "/"}, {"devtmpfs", "/dev"}, {"/dev/sda1", "/boot"}};
  check_cases(rows, {{"/dev/sda1", false, 2}, {"/dev/sda1", true, 2}, {"devtmpfs", true, 1}});
}

TEST(BestMatch, LaterDuplicateWins) {
  const table rows = {{"/dev/a", "/data"}, {"/dev/b", "/data"},
                      {"/dev/x", "/m1"},   {"/dev/x", "/m2"}};
  check_cases(rows, {{"/data", false, 1}, {"/data", true, 1}, {"/data/file", false, 1},
                     {"/dev/x", false, 3}, {"/dev/x", true, 3}});
}

// A one-character mount point matches any non-empty name without its text being compared. For
// "/home", row 0 matches with length 1, the empty row 1 is shorter, and row 2 ties with row 0 and
// wins as the later.
TEST(BestMatch, OneCharacterAndEmptyMountPoints) {
  const table rows = {{"a", "x"}, {"b", ""}, {"c", "y"}};
  check_cases(rows, {{"/home", false, 2}, {"", false, 1}, {"", true, 1}, {"x", true, 0},
                     {"/home", true, -1}});
}

TEST(BestMatch, ResolvedRecordsKeepTheirEntry) {
  const mount_list mounts = make_mounts({{"/dev/sda1", "/"}, {"/dev/sda2", "/var"}});
  path_list list;
  // The three references are used after further calls to add, so adding must not move existing
  // records.
  path_parameter& early = list.add("/var/log");
  path_parameter& kept = list.add("/var/log");
  path_parameter& open = list.add("/var/log");
  // Preset to "/" although "/var" is the longer prefix, so a record that was resolved again would
  // show.
  kept.best_match = mounts[0];
  resolve_records(list, std::next(list.begin()), mounts, false);
  EXPECT_EQ(early.best_match, nullptr);  // before the starting record
  EXPECT_EQ(kept.best_match, mounts[0]);
  EXPECT_EQ(open.best_match, mounts[1]);
}

TEST(BestMatch, EmptyMountListLeavesRecordsUnresolved) {
  const mount_list mounts;
  path_list list;
  list.add("/");
  for (bool exact : {false, true}) {
    resolve_records(list, list.begin(), mounts, exact);
    EXPECT_EQ(list.begin()->best_match, nullptr);
  }
}

// Contrasts two lookups on one index. mount_point_holding accepts a mount point only if the name
// equals it or continues at a slash; longest_prefix compares characters. "/tmp/hangx" is therefore
// held by "/", row 0, while its longest prefix is "/tmp/hang", row 1. "relx" has no holder, since
// "/" does not hold a relative name.
TEST(MountPointHolding, OnlyAtAPathBoundary) {
  const mount_list mounts = make_mounts({{"/dev/root", "/"},
                                         {"hung", "/tmp/hang"},
                                         {"inner", "/tmp/hang/in"},
                                         {"/dev/a", "/data"},
                                         {"/dev/b", "/data"},
                                         {"rel", "rel"}});
  const mount_index index(mounts);
  const struct {
    const char* name;
    int holding;  // position in the table, -1 for none
    int prefix;   // what the longest character prefix gives
  } cases[] = {
      {"/tmp/hang", 1, 1},          {"/tmp/hang/", 1, 1},     {"/tmp/hang/file", 1, 1},
      {"/tmp/hangx", 0, 1},         {"/tmp/hangx/missing", 0, 1},
      {"/tmp/hang/in/x", 2, 2},     {"/tmp/hang/inner", 1, 2},
      {"/data/x", 4, 4},            {"/", 0, 0},              {"rel/x", 5, 5},
      {"relx", -1, 5},              {"other", -1, 0},         {"", -1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(position(mounts, index.mount_point_holding(c.name)), c.holding);
    EXPECT_EQ(position(mounts, index.longest_prefix(c.name)), c.prefix);
  }
}

// A walk over the table exactly as the resolution is described, for one
// unresolved record.
const mount_entry* reference_match(const mount_list& mounts, std::string_view name,
                                   bool exact) {
  // The device pass runs over the whole table before any mount point is looked at, and overwriting
  // the candidate makes the last equal device win.
  const mount_entry* candidate = nullptr;
  for (const mount_entry* e : mounts)
    if (e->device == name) candidate = e;
  if (candidate) return candidate;
  size_t best = 0;
  for (const mount_entry* e : mounts) {
    const std::string_view dir = e->mount_dir;
    const size_t d = dir.size();
    if (exact) {
      // No early exit, so the last of several equal mount points is kept.
      if (dir == name) candidate = e;
    } else if (best <= d && d <= name.size() &&
               (d == 1 || name.compare(0, d, dir) == 0)) {
      candidate = e;
      best = d;
    }
  }
  return candidate;
}

std::string random_text(std::mt19937& rng, size_t max_length) {
  // Three characters and short lengths make equal names, shared prefixes and empty texts frequent,
  // which is where the matching rules differ.
  static constexpr char alphabet[] = "/ab";
  std::uniform_int_distribution<size_t> length(0, max_length);
  // The upper limit 2 keeps the index off the literal's terminating null character.
  std::uniform_int_distribution<int> letter(0, 2);
  std::string text(length(rng), ' ');
  for (char& c : text) c = alphabet[letter(rng)];
  return text;
}

TEST(BestMatch, AgreesWithAWalkOverTheTable) {
  // A fixed seed repeats the same sequence of generator values on each run, so a failing round can
  // be reproduced with the same standard library.
  std::mt19937 rng(20240611);
  for (int round = 0; round < 2000; ++round) {
    SCOPED_TRACE(round);
    table rows(std::uniform_int_distribution<size_t>(0, 8)(rng));
    for (auto& [device, dir] : rows) {
      device = random_text(rng, 3);
      dir = random_text(rng, 4);
    }
    const mount_list mounts = make_mounts(rows);
    const bool exact = rng() % 2;
    path_list list;
    std::vector<const mount_entry*> preset;
    for (int i = 0; i < 12; ++i) {
      // Names reach 5 characters and mount points 4, so a name can extend beyond any mount point.
      path_parameter& r = list.add(random_text(rng, 5));
      // The emptiness test must come first, because the modulo by the table size would otherwise
      // divide by zero.
      if (!mounts.empty() && rng() % 4 == 0) r.best_match = mounts[rng() % mounts.size()];
      preset.push_back(r.best_match);
    }
    resolve_records(list, list.begin(), mounts, exact);
    size_t i = 0;
    for (const auto& r : list) {
      // A preset match is expected back unchanged; only the other records are compared with the
      // reference walk.
      const mount_entry* expected =
          preset[i] ? preset[i] : reference_match(mounts, r.name, exact);
      EXPECT_EQ(position(mounts, r.best_match), position(mounts, expected))
          << "name '" << r.name << "'" << (exact ? " exact" : "");
      ++i;
    }
  }
}

// The pattern is searched in the device and in the mount point as separate texts, so anchors apply
// to each: "^/boot$" matches the mount point, but "^boot" matches neither.
TEST(RegexMatch, DeviceOrMountPoint) {
  mount_entry entry;
  entry.device = "/dev/sda1";
  entry.mount_dir = "/boot";
  const std::pair<const char*, bool> cases[] = {
      {"sda", true}, {"^/boot$", true}, {"^/dev/sda1$", true}, {"nvme", false}, {"^boot", false}};
  for (const auto& [pattern, expected] : cases) {
    SCOPED_TRACE(pattern);
    regex_t re;
    // The compiled pattern may be used and freed only after regcomp succeeded, so a failure ends
    // the test here.
    ASSERT_EQ(regcomp(&re, pattern, REG_EXTENDED | REG_NOSUB), 0);
    EXPECT_EQ(entry_matches(entry, re), expected);
    regfree(&re);
  }
}

}  // namespace
}  // namespace volprobe
