// SPDX-License-Identifier: GPL-3.0-or-later
// section_options: privileges, locator, search, opening and reading.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "extraopts/config_file.h"
#include "extraopts/config_parse.h"
#include "extraopts/idpriv.h"
#include "runtime/i18n.h"
#include "runtime/runtime.h"
#include "runtime/standard_fds.h"

namespace volprobe {

const std::array<const char*, 15> config_search_paths = {
    "/usr/local/mervik/etc/plugins.ini",
    "/usr/local/mervik/etc/mervik-plugins.ini",
    "/usr/local/etc/mervik/plugins.ini",
    "/usr/local/etc/mervik/mervik-plugins.ini",
    "/usr/local/etc/mervik-plugins.ini",
    "/usr/local/etc/mervik-plugins/mervik-plugins.ini",
    "/usr/local/etc/mervik-plugins/plugins.ini",
    "/etc/mervik-plugins.ini",
    "/etc/mervik/plugins.ini",
    "/etc/mervik/mervik-plugins.ini",
    "/etc/mervik-plugins/mervik-plugins.ini",
    "/etc/mervik-plugins/plugins.ini",
    "/etc/opt/mervik-plugins.ini",
    "/etc/opt/mervik/plugins.ini",
    "/etc/opt/mervik/mervik-plugins.ini",
};

namespace {

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

[[noreturn]] void die_errno(const char* message) {
  int saved = errno;
  die(STATE_UNKNOWN, "%s %s\n", _(message), error_text(saved));
}

[[noreturn]] void die_plain(const char* message) { die(STATE_UNKNOWN, "%s\n", _(message)); }

[[noreturn]] void die_not_regular() {
  die_plain(N_("Can't read config file. Requested path is not a regular file."));
}

[[noreturn]] void die_config_error() { die_plain(N_("Config file error")); }

// Ends the run for a section that passed a bound of section_limits.
[[noreturn]] void die_bound_passed(section_error error) {
  const section_limits limits;
  if (error == section_error::too_many_options)
    die(STATE_UNKNOWN, _("%s: more than %zu options in the section\n"), _("Config file error"),
        limits.max_options);
  die(STATE_UNKNOWN, _("%s: the section's options hold more than %zu bytes\n"),
      _("Config file error"), limits.max_option_bytes);
}

// Ends the run for a reading error: a config file error or a passed bound.
[[noreturn]] void die_section_error(section_error error) {
  if (error == section_error::config_file_error) die_config_error();
  die_bound_passed(error);
}

// Feeds everything readable from `fd` to `reader` in pieces as they come,
// ending the run as soon as they decide a config file error; false with
// errno on a read error.
bool feed_all(int fd, section_reader& reader) {
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    std::string_view bytes(buffer, static_cast<size_t>(n));
    if (section_error error = reader.feed(bytes); error != section_error::none)
      die_section_error(error);
  }
}

void read_stdin(section_reader& reader) {
  // A standard input closed by the caller now holds /dev/null: it still
  // cannot be read.
  if (standard_input_was_closed()) errno = EBADF;
  if (standard_input_was_closed() || fcntl(STDIN_FILENO, F_GETFL) == -1)
    die_errno(N_("Can't read config file:"));
  if (!feed_all(STDIN_FILENO, reader)) die_errno(N_("Can't read config file."));
}

// Opens a regular file without following a symbolic link and without
// waiting on a FIFO; opening as the real user is the permission check.
void read_regular_file(const std::string& file, section_reader& reader) {
  struct stat st;
  if (lstat(file.c_str(), &st) != 0) {
    int saved = errno;
    die(STATE_UNKNOWN, _("Can't read config file %s: %s\n"), file.c_str(), error_text(saved));
  }
  if (!S_ISREG(st.st_mode)) die_not_regular();
  int fd = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) die_not_regular();  // replaced by a link meanwhile
    die_errno(N_("Can't read config file."));
  }
  if (fstat(fd, &st) != 0) die_errno(N_("Can't read config file."));
  if (!S_ISREG(st.st_mode)) die_not_regular();
  if (!feed_all(fd, reader)) die_errno(N_("Can't read config file."));
  close(fd);
}

// Feeds the whole configuration input to `reader`.
void read_config(const std::string& file, section_reader& reader) {
  if (file.empty()) die_plain(N_("Cannot find config file in any standard location."));
  if (file == "-") {
    read_stdin(reader);
  } else {
    read_regular_file(file, reader);
  }
}

// Ends the run for a search that found no file, naming where it looked.
[[noreturn]] void die_not_found(const config_search& search) {
  std::string fixed;
  for (const char* path : search.fixed_paths) fixed += (fixed.empty() ? "" : ", ") + std::string(path);
  const std::string env = search.env_value ? "\"" + std::string(search.env_value) + "\"" : _("not set");
  const char* looked = fixed.empty()
                           ? _("Looked for %s and %s in each directory of MERVIK_CONFIG_PATH (%s).")
                           : _("Looked for %s and %s in each directory of MERVIK_CONFIG_PATH (%s), "
                               "then at %s.");
  const std::string where = xasprintf(looked, config_file_names[0], config_file_names[1],
                                      env.c_str(), fixed.c_str());
  die(STATE_UNKNOWN, "%s %s\n", _("Cannot find config file in any standard location."),
      where.c_str());
}

std::string locate_file(const std::optional<std::string>& named, const config_search& search) {
  if (named) return *named;
  std::optional<std::string> found;
  try {
    found = find_config_file(search);
  } catch (const std::bad_alloc&) {
    die_plain(N_("Insufficient Memory"));
  }
  if (!found) die_not_found(search);
  return *found;
}

option_list read_options(const locator_parts& where, const std::string& file) {
  section_reader reader(where.section);
  read_config(file, reader);
  section_result result = reader.finish();
  if (result.error == section_error::invalid_section)
    die(STATE_UNKNOWN, "%s%s%s%s'\n", _("Invalid section '"), where.section.c_str(),
        _("' in config file '"), file.c_str());
  if (result.error != section_error::none) die_section_error(result.error);
  return std::move(result.options);
}

}  // namespace

std::optional<std::string> find_config_file(const config_search& search) {
  if (search.env_value != nullptr) {
    std::string_view rest(search.env_value);
    while (!rest.empty()) {
      size_t colon = rest.find(':');
      std::string_view dir = rest.substr(0, colon);
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
      if (dir.empty()) continue;
      for (const char* name : config_file_names) {
        std::string candidate = std::string(dir) + "/" + name;
        if (exists(candidate)) return candidate;
      }
    }
  }
  for (const char* path : search.fixed_paths)
    if (exists(path)) return std::string(path);
  return std::nullopt;
}

option_list get_defaults(const char* locator, const char* default_section,
                         const config_search& search) {
  // Raised group rights count as much as raised user rights.
  bool raised = getuid() != geteuid() || getgid() != getegid();
  if (raised && idpriv_temp_drop() != 0) die_errno(N_("Can't drop user permissions."));
  option_list options;
  try {
    locator_parts where = split_locator(locator, default_section);
    std::string file = locate_file(where.file, search);
    options = read_options(where, file);
  } catch (const std::bad_alloc&) {
    die_plain(N_("malloc() failed!"));
  }
  if (raised && idpriv_temp_restore() != 0) die_errno(N_("Can't restore user permissions."));
  return options;
}

option_list section_options(const char* locator, const char* default_section) {
  return get_defaults(locator, default_section,
                      {std::getenv("MERVIK_CONFIG_PATH"), config_search_paths});
}

}  // namespace volprobe
