// SPDX-License-Identifier: GPL-3.0-or-later
// Plugin state words and the two precedence orders.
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

// The first state of `order` that either code is, else the larger (or the
// smaller) code.
template <size_t N>
plugin_state pick(plugin_state a, plugin_state b, const plugin_state (&order)[N],
                  bool larger) {
  for (plugin_state s : order)
    if (a == s || b == s) return s;
  return larger ? (a > b ? a : b) : (a < b ? a : b);
}

}  // namespace

plugin_state max_state(plugin_state a, plugin_state b) {
  static constexpr plugin_state order[] = {STATE_CRITICAL, STATE_WARNING, STATE_OK,
                                           STATE_UNKNOWN, STATE_DEPENDENT};
  return pick(a, b, order, true);
}

plugin_state min_state(plugin_state a, plugin_state b) {
  static constexpr plugin_state order[] = {STATE_UNKNOWN, STATE_OK, STATE_WARNING,
                                           STATE_CRITICAL, STATE_DEPENDENT};
  return pick(a, b, order, false);
}

}  // namespace volprobe
