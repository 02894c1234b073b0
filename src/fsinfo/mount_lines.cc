// SPDX-License-Identifier: GPL-3.0-or-later
// The mount table line reader: reads, lines, fields.
#include "fsinfo/mount_lines.h"

#include <mntent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace volprobe {

namespace {

// Bytes asked for by each read: a proc mounts file gives a page or so per
// read whatever is asked, a regular file as much as is asked.
constexpr size_t read_size = 1 << 14;

// Decodes the four escapes a mount table uses (\040 space, \011 tab, \012
// newline, \134 and \\ backslash) in place; returns the decoded length.
size_t decode_field(char* text) {
  char* write = text;
  for (const char* read = text; *read != '\0'; ++read) {
    if (read[0] == '\\') {
      if (std::strncmp(read + 1, "040", 3) == 0) { *write++ = ' '; read += 3; continue; }
      if (std::strncmp(read + 1, "011", 3) == 0) { *write++ = '\t'; read += 3; continue; }
      if (std::strncmp(read + 1, "012", 3) == 0) { *write++ = '\n'; read += 3; continue; }
      if (read[1] == '\\') { *write++ = '\\'; read += 1; continue; }
      if (std::strncmp(read + 1, "134", 3) == 0) { *write++ = '\\'; read += 3; continue; }
    }
    *write++ = *read;
  }
  *write = '\0';
  return static_cast<size_t>(write - text);
}

// Adds the entry of one line (`length` bytes at `line`, room for a NUL
// after them), unless it is blank or a comment. `whole`: the line ended
// within the bytes kept, so its trailing blanks go.
void add_line(mount_entries& list, char* line, size_t length, bool whole) {
  char* end = line + length;
  if (whole)
    while (end != line && (end[-1] == ' ' || end[-1] == '\t')) --end;
  *end = '\0';
  char* head = line + std::strspn(line, " \t");
  if (*head == '\0' || *head == '#') return;
  std::string_view fields[3];  // device, mount point, type
  for (std::string_view& field : fields) {
    char* text = strsep(&head, " \t");
    if (text != nullptr) field = {text, decode_field(text)};
    if (head != nullptr) head += std::strspn(head, " \t");
  }
  list.add(fields[0], fields[1], fields[2], is_remote_fs(fields[0], fields[2]));
}

}  // namespace

bool read_mount_lines(int fd, mount_entries& list) {
  auto buffer = std::unique_ptr<char[]>(new char[read_size]);
  char line[mount_line_max + 1];
  size_t kept = 0;    // bytes of the current line kept, at most mount_line_max
  size_t length = 0;  // bytes of the current line read so far
  for (;;) {
    ssize_t n;
    do n = ::read(fd, buffer.get(), read_size);
    while (n < 0 && errno == EINTR);
    if (n < 0) return false;  // a line read in part is dropped, as the library does
    if (n == 0) break;
    const char* at = buffer.get();
    const char* const end = at + n;
    while (at < end) {
      const char* newline =
          static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(end - at)));
      const size_t piece = static_cast<size_t>((newline ? newline : end) - at);
      const size_t take = std::min(piece, mount_line_max - kept);
      std::memcpy(line + kept, at, take);
      kept += take;
      length += piece;
      if (newline == nullptr) break;
      add_line(list, line, kept, length < mount_line_max);
      kept = length = 0;
      at = newline + 1;
    }
  }
  // A last line without a line end keeps its trailing blanks.
  if (length > 0) add_line(list, line, kept, false);
  return true;
}

}  // namespace volprobe
