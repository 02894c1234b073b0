// SPDX-License-Identifier: GPL-3.0-or-later
// The conversion of the system's filesystem statistics into a usage record.
#pragma once

#include <sys/statvfs.h>

#include "fsinfo/fsinfo.h"

namespace volprobe {

// The usage record for a statvfs result: the fragment size is the block
// size, the block size standing in when the fragment size is 0.
fs_usage usage_from_statvfs(const struct statvfs& st);

}  // namespace volprobe
