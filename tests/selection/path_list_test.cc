// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "selection/selection.h"

namespace volprobe {
namespace {

std::vector<std::string> names_of(const path_list& list) {
  std::vector<std::string> names;
  for (const auto& record : list) names.push_back(record.name);
  return names;
}

path_list make_list(const std::vector<std::string>& names) {
  path_list list;
  for (const auto& name : names) mp_add_parameter(list, name);
  return list;
}

bool no_thresholds(const thresholds& t) {
  return !t.warning && !t.critical && !t.warning_string && !t.critical_string;
}

TEST(PathList, NewRecordHasInitialValues) {
  path_list list;
  path_parameter& r = mp_add_parameter(list, "/var");
  EXPECT_EQ(r.name, "/var");
  for (const thresholds* t : {&r.freespace_units, &r.freespace_percent, &r.usedspace_units,
                              &r.usedspace_percent, &r.usedinodes_percent,
                              &r.freeinodes_percent})
    EXPECT_TRUE(no_thresholds(*t));
  EXPECT_FALSE(r.group);
  EXPECT_EQ(r.best_match, nullptr);
  for (uint64_t v : {r.total_blocks, r.available_blocks, r.free_blocks, r.used_blocks,
                     r.free_inodes, r.total_inodes, r.used_units, r.free_units, r.total_units})
    EXPECT_EQ(v, 0u);
  EXPECT_EQ(r.free_pct, -1.0);
  EXPECT_EQ(r.used_pct, -1.0);
  EXPECT_EQ(r.used_inodes_pct, 0.0);
  EXPECT_EQ(r.free_inodes_pct, 0.0);
  EXPECT_EQ(&*list.begin(), &r);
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
    auto next = mp_del_parameter(list, std::next(list.begin(), c.position));
    if (c.successor)
      EXPECT_EQ(next->name, c.successor);
    else
      EXPECT_EQ(next, list.end());
    EXPECT_EQ(names_of(list), c.left);
    EXPECT_EQ(mp_find_parameter(list, c.removed), nullptr);
  }
}

TEST(PathList, FindGivesTheFirstEqualRecord) {
  path_list list;
  EXPECT_EQ(mp_find_parameter(list, "/a"), nullptr);
  path_parameter& first = mp_add_parameter(list, "/a");
  mp_add_parameter(list, "/b");
  path_parameter& second = mp_add_parameter(list, "/a");
  EXPECT_EQ(mp_find_parameter(list, "/a"), &first);
  EXPECT_EQ(mp_find_parameter(list, "/a/"), nullptr);
  EXPECT_EQ(mp_find_parameter(list, "/"), nullptr);

  mp_del_parameter(list, list.begin());
  EXPECT_EQ(mp_find_parameter(list, "/a"), &second);
  mp_del_parameter(list, std::next(list.begin()));
  EXPECT_EQ(mp_find_parameter(list, "/a"), nullptr);
  EXPECT_NE(mp_find_parameter(list, "/b"), nullptr);
}

TEST(PathList, FindAfterDeletingALaterDuplicateKeepsTheFirst) {
  path_list list = make_list({"/a", "/a", "/a"});
  path_parameter* first = &*list.begin();
  mp_del_parameter(list, std::next(list.begin()));
  EXPECT_EQ(mp_find_parameter(list, "/a"), first);
  mp_del_parameter(list, list.begin());
  EXPECT_EQ(mp_find_parameter(list, "/a"), &*list.begin());
}

}  // namespace
}  // namespace volprobe
