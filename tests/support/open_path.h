// SPDX-License-Identifier: GPL-3.0-or-later
// The tests run the built program and its helpers as other accounts
// (nobody) and have them read the tree's files, wherever root cloned it:
// below /root or in a temporary directory of mode 700 as well. Rather than
// change the modes of the clone, a test's own mount namespace gets a way
// there that every account may take, under the same paths, so that what a
// run prints stays what it is.
#pragma once

#include <string>

namespace volprobe::test {

// Makes `dir` (an absolute path) reachable by every account in this mount
// namespace alone: each directory on the way that others may not search
// gets a tmpfs of mode 755 mounted over it, holding every entry it held
// bound from below, so that each keeps its own mode. Does nothing where the
// way is open already. Empty, or why it cannot.
std::string open_to_all_accounts(const std::string& dir);

// open_to_all_accounts of the source and the build tree of the tests.
std::string open_tree_to_all_accounts();

}  // namespace volprobe::test
