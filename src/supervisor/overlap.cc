// SPDX-License-Identifier: GPL-3.0-or-later
// Looking at the other places of the record before a query.
#include "supervisor/overlap.h"

#include <time.h>

#include <algorithm>

#include "supervisor/mount_devices.h"
#include "supervisor/record.h"
#include "supervisor/record_map.h"
#include "supervisor/run_side.h"

namespace volprobe::supervisor {

namespace {

// What the run found in the other places.
struct look {
  bool wait = false;                  // a live run is asking the filesystem
  std::optional<std::int64_t> stuck;  // since when a stuck run has been
};

// The device number of the filesystem of `key`: the mount table's, else
// looked up once per wait.
class own_device {
 public:
  explicit own_device(const query_key& key)
      : key_(key), known_(key.device_id != 0), value_(key.device_id) {}
  std::uint64_t get() {
    if (!known_) value_ = device_of(key_.mount_dir);
    known_ = true;
    return value_;
  }

 private:
  const query_key& key_;
  bool known_;
  std::uint64_t value_;
};

// This run's mount namespace, asked the first time a place's is compared
// with it (most runs never do); all zeroes when /proc cannot tell, which
// matches no place's.
const namespace_id& own_namespace() {
  static const namespace_id own = [] {
    namespace_id ns;
    if (!mount_namespace(ns)) ns = {};
    return ns;
  }();
  return own;
}

// A record the run looks at: its own (where its place, if any, is
// `own_place`) or another it reads.
struct record_view {
  const place_page* window;
  int fd;           // the open its places' locks are looked at through
  int own_place;    // -1 in a record the run has no place in
};

// Whether a live run's query begun at `started_ns` in place `place` comes
// before this run's begun at `own_started_ns`: the earlier one asks, the
// later waits, so that two runs that begin at once do not wait on each
// other.
bool comes_first(std::int64_t started_ns, std::size_t place, std::int64_t own_started_ns) {
  if (started_ns != own_started_ns) return started_ns < own_started_ns;
  return static_cast<int>(place) < the_run.own_place;
}

// What place `k` of `record` holds, `page`: a run whose supervisor left it
// exiting but for a worker's query counts as live until its deadline.
place_state run_state(const record_view& record, const place_page& page, int k) {
  const place_state state = state_of(record.fd, k);
  if (state != place_state::stuck) return state;
  const std::int64_t until =
      shared_word(page.header.ending_until_ns).load(std::memory_order_acquire);
  return until != 0 && boottime_ns() < until ? place_state::live : state;
}

// Whether another run may have a query in progress in `record`: it counts
// them all, this run's own query with them when it has a place there. A
// run alone with its query looks at no other place.
bool others_may_query(const record_view& record) {
  const std::uint32_t own = record.own_place >= 0 ? 1 : 0;
  return shared_word(record.window[0].header.busy).load() > own;
}

look look_at_others(const record_view& record, const query_key& key,
                    std::int64_t own_started_ns, own_device& device) {
  look found;
  if (!others_may_query(record)) return found;
  const std::uint64_t hash = source_hash(key);
  const std::size_t places = places_held(record.window, record.fd);
  for (std::size_t k = 0; k < places; ++k) {
    if (static_cast<int>(k) == record.own_place) continue;
    const place_page& page = place_in(record.window, k);
    if (shared_word(page.header.in_progress).load() == 0 || page.header.magic != place_magic)
      continue;
    const bool same_ns = same_namespace(page, own_namespace);
    for (const query_slot& slot : page.slots) {
      if (!may_share_source(slot, hash)) continue;
      std::optional<query_seen> seen = read_query(slot);
      if (!seen) continue;
      const std::uint64_t own = seen->device_id != 0 ? device.get() : 0;
      if (!same_filesystem(*seen, same_ns, key, own)) continue;
      const place_state state = run_state(record, page, static_cast<int>(k));
      if (state == place_state::free) break;  // the place holds no run
      if (state == place_state::live) {
        found.wait = found.wait || comes_first(seen->started_ns, k, own_started_ns);
      } else {
        const std::int64_t since = std::max<std::int64_t>(boottime_ns() - seen->started_ns, 0);
        found.stuck = since / 1'000'000'000;
        return found;
      }
    }
  }
  return found;
}

// What the run finds in its own record and the others it reads.
look look_at_records(const query_key& key, std::int64_t own_started_ns, own_device& device) {
  look found;
  if (the_run.window != nullptr)
    found = look_at_others({the_run.window, the_run.record_fd, the_run.own_place}, key,
                           own_started_ns, device);
  for (std::size_t i = 0; i < the_run.others.count && !found.stuck; ++i) {
    const other_record& other = the_run.others.each[i];
    const look there = look_at_others({other.window, other.fd, -1}, key, own_started_ns, device);
    found.wait = found.wait || there.wait;
    found.stuck = there.stuck;
  }
  return found;
}

}  // namespace

bool same_filesystem(const query_seen& seen, bool same_namespace, const query_key& key,
                     std::uint64_t device) {
  if (seen.device_id != 0 && device != 0) return seen.device_id == device;
  return same_namespace && same_entry(seen, key);
}

std::optional<std::int64_t> wait_for_other_runs(const query_key& key,
                                                 std::int64_t started_ns) {
  if (the_run.window == nullptr && the_run.others.count == 0) return std::nullopt;
  own_device device(key);
  // A query of another run on the same filesystem usually ends within
  // microseconds: look again soon, then less often.
  long pause_ns = 20'000;
  for (;;) {
    look found = look_at_records(key, started_ns, device);
    if (found.stuck) return found.stuck;
    if (!found.wait) return std::nullopt;
    struct timespec pause {0, pause_ns};
    nanosleep(&pause, nullptr);
    pause_ns = std::min(pause_ns * 2, 10'000'000L);
  }
}

}  // namespace volprobe::supervisor
