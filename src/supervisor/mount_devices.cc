// SPDX-License-Identifier: GPL-3.0-or-later
// Reading device numbers out of the mountinfo table.
#include "supervisor/mount_devices.h"

#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "fsinfo/fsinfo.h"
#include "fsinfo/mount_lines.h"

namespace volprobe::supervisor {

namespace {

bool octal(std::string_view digits) {
  for (char c : digits)
    if (c < '0' || c > '7') return false;
  return true;
}

// Whether the mountinfo form of a mount point (space, tab, newline and
// backslash written as a backslash and three octal digits) names `dir`.
bool names_dir(std::string_view written, std::string_view dir) {
  std::size_t d = 0;
  for (std::size_t i = 0; i < written.size(); ++i, ++d) {
    char c = written[i];
    if (c == '\\' && i + 3 < written.size() && octal(written.substr(i + 1, 3))) {
      c = static_cast<char>((written[i + 1] - '0') * 64 + (written[i + 2] - '0') * 8 +
                            (written[i + 3] - '0'));
      i += 3;
    }
    if (d >= dir.size() || dir[d] != c) return false;
  }
  return d == dir.size();
}

std::string read_own_table() {
  std::string table;
  int fd = open(kernel_mount_info_path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return table;
  char buffer[65536];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
    table.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  return table;
}

}  // namespace

std::uint64_t device_in(std::string_view table, std::string_view mount_dir) {
  std::uint64_t found = 0;
  while (!table.empty()) {
    std::size_t end = table.find('\n');
    std::string_view line = table.substr(0, end);
    table = end == std::string_view::npos ? std::string_view{} : table.substr(end + 1);
    const std::optional<mountinfo_fields> fields = split_mountinfo_line(line);
    if (fields && names_dir(fields->mount_dir, mount_dir))
      found = parse_device_number(fields->device_number);
  }
  return found;
}

std::uint64_t device_of(std::string_view mount_dir) {
  // Never destroyed: a measuring thread may still ask while the main thread
  // runs the exit handlers.
  static const std::string* const table = new std::string(read_own_table());
  return device_in(*table, mount_dir);
}

}  // namespace volprobe::supervisor
