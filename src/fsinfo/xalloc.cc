// SPDX-License-Identifier: GPL-3.0-or-later
// The end of the process when memory runs out.
#include <error.h>

#include <cstdlib>

#include "fsinfo/fsinfo.h"
#include "runtime/i18n.h"

namespace volprobe {

void xalloc_die() {
  // error() prints "<invocation name>: " before the text and ends the
  // process with the status given.
  error(EXIT_FAILURE, 0, "%s", _("memory exhausted"));
  std::abort();  // not reached: error() exits for a nonzero status
}

}  // namespace volprobe
