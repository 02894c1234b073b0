// SPDX-License-Identifier: GPL-3.0-or-later
// Allocation routines that end the process when memory runs out.
#include <error.h>

#include <cstdlib>
#include <cstring>

#include "fsinfo/fsinfo.h"
#include "runtime/i18n.h"

namespace volprobe {

void* xmalloc(size_t n) {
  void* p = std::malloc(n);
  if (p == nullptr && n != 0) xalloc_die();
  return p;
}

char* xstrdup(const char* s) {
  size_t size = std::strlen(s) + 1;
  return static_cast<char*>(std::memcpy(xmalloc(size), s, size));
}

void xalloc_die() {
  // error() prints "<invocation name>: " before the text and ends the
  // process with the status given.
  error(EXIT_FAILURE, 0, "%s", _("memory exhausted"));
  std::abort();  // not reached: error() exits for a nonzero status
}

}  // namespace volprobe
