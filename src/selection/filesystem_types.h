// SPDX-License-Identifier: GPL-3.0-or-later
// The filesystem types a run leaves out without being named: one table,
// each type once with the rules that leave it out. Every run excludes the
// default types as -X does (for records outside a group); seeding from the
// mount table leaves out the fake types under --skip-fake-fs, and
// automounter entries under -l.
#pragma once

#include <string_view>
#include <vector>

#include "fsinfo/fsinfo.h"

namespace volprobe {

// The types that every run excludes as if -X had named them.
std::vector<std::string_view> default_excluded_types();

// Whether seeding from the mount table leaves `entry` out: a fake
// filesystem under --skip-fake-fs (`skip_fake_fs`), an automounter entry
// under -l (`local_only`).
bool left_out_of_seeding(const mount_entry& entry, bool skip_fake_fs, bool local_only);

}  // namespace volprobe
