// SPDX-License-Identifier: GPL-3.0-or-later
// Reading the kernel's mount table text straight from its descriptor.
//
// The kernel writes ten thousand lines of mount table in about as long as
// the system library's line reader takes to cut them into entries, with a
// format scan for the two number columns of every line, none of which the
// run uses. This reader takes the lines from large reads, one pass and no
// copy beyond the line it works on, and gives the very entries that reader
// gives: lines cut at 4,095 bytes, trailing blanks of a whole line dropped,
// blank and comment lines skipped, fields split at blanks and their escapes
// decoded. Internal to src/fsinfo.
#pragma once

#include "fsinfo/fsinfo.h"

namespace volprobe {

// The longest line the system library's reader keeps; the rest of a longer
// line is passed over.
inline constexpr size_t mount_line_max = 4095;

// Appends the entries of the text read from `fd` to its end; false (errno
// set) when a read fails, with the entries of the lines before it appended.
// The text must hold no NUL byte, as a kernel mount table never does.
bool read_mount_lines(int fd, mount_entries& list);

}  // namespace volprobe
