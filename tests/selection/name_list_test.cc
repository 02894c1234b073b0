// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "selection/selection.h"

namespace volprobe {
namespace {

// Checks that a name list finds whole names only, and that copies are independent of the list they
// came from.
TEST(NameList, Membership) {
  struct Case {
    std::vector<std::string> names;
    std::string text;
    bool found;
  };
  // Case matters, a prefix such as "tmp" is not a member, and the empty text is found only if it
  // was added. Repeated names do no harm.
  const Case cases[] = {
      {{}, "tmpfs", false},
      {{"tmpfs", "nfs"}, "tmpfs", true},
      {{"tmpfs", "nfs", "tmpfs"}, "nfs", true},
      {{"tmpfs", "nfs"}, "NFS", false},
      {{"tmpfs", "nfs"}, "tmp", false},
      {{"tmpfs", "nfs"}, "", false},
      {{"", "nfs"}, "", true},
  };
  for (const Case& c : cases) {
    name_list list;
    for (const auto& name : c.names) list.add(name);
    EXPECT_EQ(list.empty(), c.names.empty());
    EXPECT_EQ(list.contains(c.text), c.found) << c.text;
    const name_list copy = list;  // a copy holds its own names
    // Replacing the original would expose a copy that still referred to its storage.
    list = {};
    EXPECT_EQ(copy.contains(c.text), c.found) << c.text;
  }
}

}  // namespace
}  // namespace volprobe
