// SPDX-License-Identifier: GPL-3.0-or-later
// The end of the process when memory runs out.
#include <error.h>

#include "fsinfo/fsinfo.h"
#include "runtime/i18n.h"
#include "runtime/status_messages.h"

namespace volprobe {

void xalloc_die() {
  // The invocation name and the text on standard error, then the status
  // line of every run that cannot go on: exit status 1 alone would reach
  // the monitoring host as a WARNING with nothing to say.
  error(0, 0, "%s", _("memory exhausted"));
  die_refused_text(_("memory exhausted"));
}

}  // namespace volprobe
