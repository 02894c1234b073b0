// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "selection/selection.h"

namespace volprobe {
namespace {

// Fills a name_list through mp_add_name and asks for members through mp_find_name and contains,
// which must agree. Duplicates are kept, and a name matches only as a whole and in the same case.
TEST(NameList, KeepsDuplicates) {
  name_list list;
  EXPECT_TRUE(list.empty());
  for (const char* name : {"ext4", "xfs", "ext4"}) mp_add_name(list, name);
  EXPECT_EQ(list.size(), 3u);
  EXPECT_TRUE(list.contains("ext4") && list.contains("xfs"));
}

TEST(NameList, Membership) {
  struct Case {
    std::vector<std::string> names;
    std::optional<std::string> text;
    int found;
  };
  // Absent and empty text differ: "" is found where the list holds an empty name, while nullopt is
  // not found even among other names.
  const Case cases[] = {
      {{}, "tmpfs", 0},
      {{}, std::nullopt, 0},
      {{"tmpfs", "nfs"}, "tmpfs", 1},
      {{"tmpfs", "nfs"}, "nfs", 1},
      {{"tmpfs", "nfs"}, "NFS", 0},
      {{"tmpfs", "nfs"}, "tmp", 0},
      {{"tmpfs", "nfs"}, "", 0},
      {{"", "nfs"}, "", 1},
      {{"tmpfs", "nfs"}, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.value_or("(absent)"));
    name_list list;
    for (const auto& name : c.names) mp_add_name(list, name);
    // The view points into c.text, which outlives the loop body.
    std::optional<std::string_view> text;
    if (c.text) text = *c.text;
    EXPECT_EQ(mp_find_name(list, text), c.found);
    if (c.text) {
      EXPECT_EQ(list.contains(*c.text), c.found == 1);
    }
  }
}

}  // namespace
}  // namespace volprobe
