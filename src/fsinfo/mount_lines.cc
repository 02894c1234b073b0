// SPDX-License-Identifier: GPL-3.0-or-later
// The mount table line reader: reads, lines, fields.
#include "fsinfo/mount_lines.h"

#include <mntent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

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

// `field` with the table's escapes decoded, in `scratch` when it has any.
std::string_view decoded(std::string_view field, std::string& scratch) {
  if (field.find('\\') == std::string_view::npos) return field;
  scratch.assign(field);
  return {scratch.data(), decode_field(scratch.data())};
}

// Scratch space for the texts of one mountinfo line.
struct decoded_texts {
  std::string device, mount_dir, fs_type;
};

// Adds the entry of one mountinfo line; false when it cannot give the
// entry the mounts text gives.
bool add_mountinfo_line(mount_entries& list, std::string_view line, decoded_texts& texts) {
  const std::optional<mountinfo_fields> f = split_mountinfo_line(line);
  if (!f || f->source.empty() || f->source.front() == '#' || f->mount_dir.empty() ||
      f->fs_type.empty() ||
      f->source.size() + f->mount_dir.size() + f->fs_type.size() + 2 > mount_line_max)
    return false;
  // Most lines have no escape at all: one look at the line spares three.
  const bool escaped = line.find('\\') != std::string_view::npos;
  const std::string_view device = escaped ? decoded(f->source, texts.device) : f->source;
  const std::string_view fs_type = escaped ? decoded(f->fs_type, texts.fs_type) : f->fs_type;
  const std::string_view mount_dir =
      escaped ? decoded(f->mount_dir, texts.mount_dir) : f->mount_dir;
  list.add(device, mount_dir, fs_type, is_remote_fs(device, fs_type),
           parse_device_number(f->device_number));
  return true;
}

// A mountinfo line as it is gone through: its fields are separated by one
// space each, and each field the entry needs is followed by one.
class field_walk {
 public:
  explicit field_walk(std::string_view line) : at_(line.data()), end_(at_ + line.size()) {}

  // The field from here to the next space, which is passed; nothing when
  // the line ends first.
  std::optional<std::string_view> next() {
    const char* stop = at_;
    while (stop != end_ && *stop != ' ') ++stop;
    if (stop == end_) return std::nullopt;
    const std::string_view field(at_, static_cast<size_t>(stop - at_));
    at_ = stop + 1;
    return field;
  }

  // Passes the first " - " from the start of the current field (no field
  // before it holds a space, the table escapes them); false when there is
  // none.
  bool pass_separator() {
    for (const char* space = at_;; ++space) {
      while (space != end_ && *space != ' ') ++space;
      if (end_ - space < 3) return false;
      if (space[1] == '-' && space[2] == ' ') {
        at_ = space + 3;
        return true;
      }
    }
  }

 private:
  const char* at_;
  const char* const end_;
};

}  // namespace

std::optional<mountinfo_fields> split_mountinfo_line(std::string_view line) {
  // ID PARENT MAJOR:MINOR ROOT MOUNT-POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER-OPTIONS
  field_walk walk(line);
  std::optional<std::string_view> fields[5];  // up to the mount point
  for (std::optional<std::string_view>& field : fields)
    if (!(field = walk.next())) return std::nullopt;
  mountinfo_fields f;
  f.device_number = *fields[2];
  f.mount_dir = *fields[4];
  if (!walk.pass_separator()) return std::nullopt;
  const std::optional<std::string_view> fs_type = walk.next();
  const std::optional<std::string_view> source = fs_type ? walk.next() : std::nullopt;
  if (!source) return std::nullopt;  // the super options follow
  f.fs_type = *fs_type;
  f.source = *source;
  return f;
}

uint64_t parse_device_number(std::string_view text) {
  uint64_t major = 0, minor = 0, *part = &major;
  bool colon = false;
  for (char c : text) {
    if (c == ':' && !colon) {
      colon = true;
      part = &minor;
    } else if (c >= '0' && c <= '9') {
      *part = *part * 10 + static_cast<uint64_t>(c - '0');
    } else {
      return 0;
    }
  }
  return colon ? (major << 32 | minor) : 0;
}

bool read_mountinfo_lines(int fd, mount_entries& list) {
  auto buffer = std::unique_ptr<char[]>(new char[read_size]);
  std::string carried;  // the start of a line that the last read cut
  decoded_texts texts;
  for (;;) {
    ssize_t n;
    do n = ::read(fd, buffer.get(), read_size);
    while (n < 0 && errno == EINTR);
    if (n < 0) return false;
    if (n == 0) break;
    std::string_view text(buffer.get(), static_cast<size_t>(n));
    for (size_t newline; (newline = text.find('\n')) != std::string_view::npos;) {
      std::string_view line = text.substr(0, newline);
      if (!carried.empty()) line = carried.append(line);
      if (!add_mountinfo_line(list, line, texts)) return false;
      carried.clear();
      text.remove_prefix(newline + 1);
    }
    carried.append(text);
  }
  return carried.empty() || add_mountinfo_line(list, carried, texts);
}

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
