// SPDX-License-Identifier: GPL-3.0-or-later
// The supervisor's view of the deadline, read from the page the run writes,
// and the settings the run writes there.
#include <time.h>

#include <atomic>

#include "runtime/runtime.h"
#include "supervisor/protocol.h"

namespace volprobe::supervisor {

// Carries the run's timeout settings to its supervisor through the shared page. write_settings
// publishes them under a sequence count, read_view copies out a consistent set, and deadline_ns
// turns that view into a CLOCK_MONOTONIC time. comes_sooner compares two views to tell whether a
// limit moved earlier.
std::int64_t monotonic_ns() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

deadline_state read_view(const run_page& page, std::int64_t start_ns) {
  deadline_state view;
  view.start_ns = start_ns;
  auto seq = shared_word(page.settings_seq);
  for (;;) {
    const std::uint32_t before = seq.load(std::memory_order_acquire);
    // Odd means a write is under way; a copy counts only if the same even count stands before and
    // after it.
    if (before % 2 == 0) {
      view.interval = page.settings.interval;
      view.state = page.settings.state;
      view.query_timeout = page.settings.query_timeout;
      view.armed_interval = page.armed_interval;
      view.armed_ns = page.armed_ns;
      // Keeps the copying above ahead of the second look at the count, else a half-written mix
      // could pass.
      std::atomic_thread_fence(std::memory_order_acquire);
      if (seq.load(std::memory_order_relaxed) == before) break;
    }
  }
  view.armed = view.armed_ns != 0;
  if (shared_word(page.fired).load(std::memory_order_acquire) != 0) {
    view.fired = true;
    view.state = page.fired_state;
  }
  if (shared_word(page.exiting).load(std::memory_order_acquire) != 0) {
    view.exiting = true;
    view.exit_status = page.exit_status;
    view.exiting_ns = page.exiting_ns;
  }
  return view;
}

void write_settings(run_page& page, const timeout_settings& now, std::int64_t armed_ns) {
  auto seq = shared_word(page.settings_seq);
  const std::uint32_t was = seq.load(std::memory_order_relaxed);
  seq.store(was + 1, std::memory_order_relaxed);
  // Without this, new settings could be seen under the old even count.
  std::atomic_thread_fence(std::memory_order_release);
  page.settings = now;
  // Zero keeps the earlier arming, so a later interval change does not move an armed deadline.
  if (armed_ns != 0) {
    page.armed_interval = now.interval;
    page.armed_ns = armed_ns;
  }
  seq.store(was + 2, std::memory_order_release);
}

bool comes_sooner(const deadline_state& before, const deadline_state& after) {
  if (deadline_ns(after) < deadline_ns(before)) return true;
  // Going from 0 to 5 counts as sooner, from 5 to 0 does not.
  return after.query_timeout > 0 &&
         (before.query_timeout <= 0 || after.query_timeout < before.query_timeout);
}

std::int64_t deadline_ns(const deadline_state& view) {
  // With interval 10, arming 2 s after the start moves the deadline from 10 s to 12.25 s.
  if (!view.armed) return view.start_ns + std::int64_t{view.interval} * 1'000'000'000;
  return view.armed_ns + std::int64_t{view.armed_interval} * 1'000'000'000 +
         backstop_grace_ns;
}

}  // namespace volprobe::supervisor
