// SPDX-License-Identifier: GPL-3.0-or-later
// Plugin state words and the one severity order.
#include "runtime/runtime.h"

namespace volprobe {

const char* state_text(plugin_state state) {
  switch (state) {
    case STATE_OK: return "OK";
    case STATE_WARNING: return "WARNING";
    case STATE_CRITICAL: return "CRITICAL";
    case STATE_DEPENDENT: return "DEPENDENT";
    default: return "UNKNOWN";
  }
}

namespace {

// A state's place in the one severity order: CRITICAL, WARNING, UNKNOWN,
// then OK. DEPENDENT, which nothing here gives, ranks with OK; any other
// code with UNKNOWN, the word it is shown by.
int severity(plugin_state state) {
  switch (state) {
    case STATE_CRITICAL: return 3;
    case STATE_WARNING: return 2;
    case STATE_OK:
    case STATE_DEPENDENT: return 0;
    default: return 1;
  }
}

}  // namespace

plugin_state worse_state(plugin_state a, plugin_state b) {
  return severity(b) > severity(a) ? b : a;
}

plugin_state milder_state(plugin_state a, plugin_state b) {
  return severity(b) < severity(a) ? b : a;
}

}  // namespace volprobe
