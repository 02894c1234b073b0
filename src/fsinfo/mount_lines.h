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

#include <cstdint>
#include <optional>
#include <string_view>

#include "fsinfo/fsinfo.h"

namespace volprobe {

// The longest line the system library's reader keeps; the rest of a longer
// line is passed over.
inline constexpr size_t mount_line_max = 4095;

// Appends the entries of the text read from `fd` to its end; false (errno
// set) when a read fails, with the entries of the lines before it appended.
// The text must hold no NUL byte, as a kernel mount table never does.
bool read_mount_lines(int fd, mount_entries& list);

// The fields of a line of the kernel's mountinfo text that make an entry,
// as written there (escaped as in the mounts text).
struct mountinfo_fields {
  std::string_view device_number;  // MAJOR:MINOR
  std::string_view mount_dir;
  std::string_view fs_type;
  std::string_view source;
};

// The fields of one mountinfo line (without its line end); nothing when the
// line is not of that format.
std::optional<mountinfo_fields> split_mountinfo_line(std::string_view line);

// "MAJOR:MINOR" as major << 32 | minor; 0 when the text is not that.
uint64_t parse_device_number(std::string_view text);

// Appends the entries of the kernel's mountinfo text read from `fd`, each
// with its device number: the entries read_mount_lines gives for the
// mounts text of the same table, which prints the source, mount point and
// type first on each line. False when a line read can give no such entry
// (a source that is empty or starts like a comment, those three columns
// longer than mount_line_max, a line not of the format) or a read fails:
// the caller reads the mounts text then.
bool read_mountinfo_lines(int fd, mount_entries& list);

}  // namespace volprobe
