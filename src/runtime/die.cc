// SPDX-License-Identifier: GPL-3.0-or-later
// Ending the run with a state, writes that cannot be cut short, and
// formatted text that cannot fail.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "runtime/i18n.h"
#include "runtime/runtime.h"

namespace volprobe {

namespace {

// The formatting failure ends the run; the translated text is the format.
[[noreturn]] void formatting_failed() {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  die(STATE_UNKNOWN, _("failed malloc in xvasprintf\n"));
#pragma GCC diagnostic pop
}

// The length of the formatted text; ends the run when formatting fails.
size_t formatted_length(const char* format, va_list args) {
  va_list probe;
  va_copy(probe, args);
  int n = std::vsnprintf(nullptr, 0, format, probe);
  va_end(probe);
  if (n < 0) formatting_failed();
  return static_cast<size_t>(n);
}

// Makes room for `n` more characters at the end of `out`; running out of
// memory ends the run like a formatting failure.
void grow_by(std::string& out, size_t n) {
  try {
    out.resize(out.size() + n);
  } catch (const std::bad_alloc&) {
    formatting_failed();
  }
}

}  // namespace

void die(plugin_state state, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::exit(state);
}

void write_whole(int fd, const void* data, size_t length) {
  const char* p = static_cast<const char*>(data);
  while (length > 0) {
    ssize_t n = write(fd, p, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    length -= static_cast<size_t>(n);
  }
}

std::string xvasprintf(const char* format, va_list args) {
  std::string out;
  size_t n = formatted_length(format, args);
  grow_by(out, n);
  // The terminating NUL lands on out[n], which the string already holds.
  std::vsnprintf(out.data(), n + 1, format, args);
  return out;
}

std::string xasprintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = xvasprintf(format, args);
  va_end(args);
  return out;
}

}  // namespace volprobe
