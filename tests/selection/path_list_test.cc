// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "selection/selection.h"

namespace volprobe {
namespace {

// Exercises the ordered list of path records: creation, lookup by name, deletion and the name a
// record is reported under. Lookup goes through an index that has to stay in step with adding and
// erasing, so the later tests mix these calls and compare record addresses to tell duplicates
// apart.
std::vector<std::string> names_of(const path_list& list) {
  std::vector<std::string> names;
  for (const auto& record : list) names.emplace_back(record.name);
  return names;
}

path_list make_list(const std::vector<std::string>& names) {
  path_list list;
  for (const auto& name : names) list.add(name);
  return list;
}

bool unset(const thresholds& t) {
  return !t.warning && !t.critical && !t.warning_string && !t.critical_string;
}

// The first record named `name`, or null.
const path_parameter* find(path_list& list, const char* name) {
  const auto it = list.find(name);
  return it == list.end() ? nullptr : &*it;
}

TEST(PathList, NewRecordHasInitialValues) {
  path_list list;
  path_parameter& r = list.add("/var");
  EXPECT_EQ(r.name, "/var");
  ASSERT_NE(r.limits, nullptr);
  const threshold_set& l = *r.limits;
  for (const thresholds& t : l.kinds) EXPECT_TRUE(unset(t));
  // Compares pointers, not contents: new records refer to the same set of limits.
  EXPECT_EQ(r.limits, list.add("/b").limits) << "one shared empty set";
  EXPECT_FALSE(r.group);
  EXPECT_EQ(r.best_match, nullptr);
  EXPECT_EQ(&*list.begin(), &r);
}

TEST(PathList, ReportedUnderTheGroupOrTheMountPoint) {
  mount_entry entry{"/dev/sda1", "/srv", "ext4"};
  path_parameter r("/srv/www");
  // The record stores pointers to the entry and, below, to the group name, so both locals must
  // outlive its use.
  r.best_match = &entry;
  EXPECT_EQ(r.report_dir(), "/srv");
  const std::string web = "web";
  r.group = &web;
  EXPECT_EQ(r.report_dir(), "web");
}

TEST(PathList, RecordsComeBackInCreationOrder) {
  const path_list list = make_list({"/c", "/a", "/b"});
  EXPECT_EQ(names_of(list), (std::vector<std::string>{"/c", "/a", "/b"}));
}

TEST(PathList, DeletingReturnsTheSuccessor) {
  struct Case {
    size_t position;
    const char* removed;
    const char* successor;  // null for the end
    std::vector<std::string> left;
  };
  const Case cases[] = {
      {0, "/a", "/b", {"/b", "/c"}},
      {1, "/b", "/c", {"/a", "/c"}},
      {2, "/c", nullptr, {"/a", "/b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    path_list list = make_list({"/a", "/b", "/c"});
    // The erased iterator is no longer usable; the returned one is the way to continue a walk.
    auto next = list.erase(std::next(list.begin(), c.position));
    if (c.successor)
      EXPECT_EQ(next->name, c.successor);
    else
      EXPECT_EQ(next, list.end());
    EXPECT_EQ(names_of(list), c.left);
    EXPECT_EQ(find(list, c.removed), nullptr);
  }
}

// Names are compared whole, so "/a/" and "/" do not find "/a".
TEST(PathList, FindGivesTheFirstEqualRecord) {
  path_list list;
  EXPECT_EQ(find(list, "/a"), nullptr);
  path_parameter& first = list.add("/a");
  list.add("/b");
  path_parameter& second = list.add("/a");
  EXPECT_EQ(find(list, "/a"), &first);
  EXPECT_EQ(find(list, "/a/"), nullptr);
  EXPECT_EQ(find(list, "/"), nullptr);

  // Leaves "/b" and the second "/a", which lookup must now give instead of the erased first.
  list.erase(list.begin());
  EXPECT_EQ(find(list, "/a"), &second);
  list.erase(std::next(list.begin()));
  EXPECT_EQ(find(list, "/a"), nullptr);
  EXPECT_NE(find(list, "/b"), nullptr);
}

TEST(PathList, AReleasedIndexIsMadeAgainWhenNeeded) {
  path_list list = make_list({"/a", "/b", "/a"});
  // The changes that follow run without an index. They leave "/b", "/a", "/c", and the next lookup
  // must reflect that order, not the one before the release.
  list.release_index();
  list.add("/c");
  list.erase(list.begin());
  EXPECT_EQ(find(list, "/a"), &*std::next(list.begin(), 1));
  EXPECT_EQ(find(list, "/c"), &*std::prev(list.end()));
  EXPECT_EQ(find(list, "/b"), &*list.begin());
  // Erases the remaining "/a" after lookups have been made, so a stale index would still find it.
  list.erase(std::next(list.begin()));
  EXPECT_EQ(find(list, "/a"), nullptr);
}

TEST(PathList, FindAfterDeletingALaterDuplicateKeepsTheFirst) {
  path_list list = make_list({"/a", "/a", "/a"});
  path_parameter* first = &*list.begin();
  // Removes the middle of three equal records; the index must go on giving the first, and the
  // third once the first is gone too.
  list.erase(std::next(list.begin()));
  EXPECT_EQ(find(list, "/a"), first);
  list.erase(list.begin());
  EXPECT_EQ(find(list, "/a"), &*list.begin());
}

}  // namespace
}  // namespace volprobe
