// SPDX-License-Identifier: GPL-3.0-or-later
// Mapping the record file, and the fault handler that keeps a truncated
// file from ending the process.
#include "supervisor/record_map.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "supervisor/record.h"

namespace volprobe::supervisor {

namespace {

// Mapping, unmapping and the fault check share this length, so the handler replaces exactly what
// map_record mapped, and null in window_start makes it treat a fault as foreign.
constexpr std::size_t window_size = std::size_t{max_places} * page_stride;

std::atomic<char*> window_start{nullptr};

// The windows of the other records the run reads (other_records.h).
std::atomic<char*> read_only_windows[max_read_only_windows];

// How many places the file under each window (the run's own, then the
// read-only ones in their order) was last seen to hold. A record only
// grows, place by place (a file cut shorter faults, and is mended), so its
// size is asked again only when a count says more: the looks of a run of
// ten thousand queries on several threads would each ask it otherwise.
std::atomic<std::size_t> places_seen[1 + max_read_only_windows];

// The other shared files mapped and mended alike (map_mended_file).
struct mended_mapping {
  std::atomic<char*> start{nullptr};
  std::atomic<std::size_t> size{0};
};
constexpr std::size_t max_mended_files = 8;
mended_mapping mended_files[max_mended_files];

// Mends a fault at `at` inside one of the mended files; false when it lies
// in none of them. Async-signal-safe.
bool mend_file_at(const char* at) {
  for (mended_mapping& m : mended_files) {
    char* start = m.start.load();
    const std::size_t size = m.size.load();
    if (start != nullptr && at >= start && at < start + size)
      return mmap(start, size, PROT_READ, MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) !=
             MAP_FAILED;
  }
  return false;
}

// Set once a fault has turned the run's own window into zeroed memory.
std::atomic<bool> window_lost{false};

// The run's lock on its place: its open of the file and the byte; no fd
// (-1) in the supervisor, and once let go.
std::atomic<int> run_lock_fd{-1};
std::atomic<off_t> run_lock_byte{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<off_t>::is_always_lock_free);

// Lets the run's lock on its place go, so that no other run counts what the
// place still holds in the file (marks the run can no longer clear) as
// queries in progress. Async-signal-safe.
void let_place_go() {
  const int fd = run_lock_fd.exchange(-1);
  if (fd < 0) return;
  struct flock unlock {};
  unlock.l_type = F_UNLCK;
  unlock.l_whence = SEEK_SET;
  unlock.l_start = run_lock_byte.load();
  unlock.l_len = 1;
  fcntl(fd, F_OFD_SETLK, &unlock);
}

bool holds(const char* start, const char* at) {
  return start != nullptr && at >= start && at < start + window_size;
}

// A fault on an access inside a window (the file under it has shrunk), not
// a SIGBUS sent by a process (si_code 0 or below) nor a fault elsewhere:
// the window becomes zeroed memory, and the access is made again. When it
// is the run's own, the run stops marking and lets its place go. Threads
// that fault at once each map zeroes over the window: by then it holds
// nothing worth keeping. Any other SIGBUS ends the process as it would
// have: a fault elsewhere when it happens again, a signal sent at once.
void on_bus_error(int signo, siginfo_t* info, void*) {
  const char* at = static_cast<const char*>(info->si_addr);
  if (info->si_code == BUS_ADRERR && mend_file_at(at)) return;
  char* start = window_start.load();
  int protection = PROT_READ | PROT_WRITE;
  for (std::size_t i = 0; i < max_read_only_windows && !holds(start, at); ++i) {
    start = read_only_windows[i].load();
    protection = PROT_READ;
  }
  if (info->si_code == BUS_ADRERR && holds(start, at) &&
      mmap(start, window_size, protection, MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) !=
          MAP_FAILED) {
    if (start == window_start.load()) {
      window_lost.store(true);
      let_place_go();
    }
    return;
  }
  signal(signo, SIG_DFL);
  if (info->si_code <= 0) raise(signo);
}

// Catches the faults of a mapped file that shrinks under the process.
bool catch_bus_errors() {
  struct sigaction action {};
  action.sa_sigaction = on_bus_error;
  action.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  return sigaction(SIGBUS, &action, nullptr) == 0;
}

// Maps the record file open as `fd` with `protection` (at `instead_of`,
// when given) and catches the faults of a file that shrinks under it.
void* map_window(int fd, int protection, place_page* instead_of) {
  void* at = mmap(instead_of, window_size, protection, MAP_SHARED | (instead_of ? MAP_FIXED : 0),
                  fd, 0);
  if (at == MAP_FAILED) {
    if (instead_of) munmap(instead_of, window_size);
    return nullptr;
  }
  if (!catch_bus_errors()) {
    munmap(at, window_size);
    return nullptr;
  }
  return at;
}

}  // namespace

place_page* map_record(int fd, place_page* instead_of) {
  void* at = map_window(fd, PROT_READ | PROT_WRITE, instead_of);
  if (at != nullptr) {
    places_seen[0].store(0);
    window_start.store(static_cast<char*>(at));
  }
  return static_cast<place_page*>(at);
}

const place_page* map_record_read_only(int fd, std::size_t index) {
  if (index >= max_read_only_windows) return nullptr;
  void* at = map_window(fd, PROT_READ, nullptr);
  if (at != nullptr) {
    places_seen[1 + index].store(0);
    read_only_windows[index].store(static_cast<char*>(at));
  }
  return static_cast<const place_page*>(at);
}

void* map_mended_file(int fd, std::size_t size) {
  static std::mutex taking;
  const std::lock_guard<std::mutex> hold(taking);
  mended_mapping* free = nullptr;
  for (mended_mapping& m : mended_files)
    if (m.start.load() == nullptr) free = &m;
  if (free == nullptr) return nullptr;
  void* at = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  if (at == MAP_FAILED) return nullptr;
  if (!catch_bus_errors()) {
    munmap(at, size);
    return nullptr;
  }
  free->size.store(size);
  free->start.store(static_cast<char*>(at));
  return at;
}

void unmap_mended_file(void* at, std::size_t size) {
  for (mended_mapping& m : mended_files)
    if (m.start.load() == at) m.start.store(nullptr);
  munmap(at, size);
}

void note_run_lock(int fd, int place) {
  run_lock_byte.store(off_t{place} * 2);
  run_lock_fd.store(fd);
}

bool record_lost() { return window_lost.load(std::memory_order_relaxed); }

place_page& place_in(place_page* window, std::size_t k) {
  // Steps in bytes, as indexing place_page would step by its size. `k` is not checked and must be
  // below max_places.
  return *reinterpret_cast<place_page*>(reinterpret_cast<char*>(window) +
                                        k * static_cast<std::size_t>(page_stride));
}

const place_page& place_in(const place_page* window, std::size_t k) {
  return place_in(const_cast<place_page*>(window), k);
}

std::size_t places_in(const place_page* window) {
  return places_in(const_cast<place_page*>(window), 0);  // only raises to at_least
}

std::size_t places_in(place_page* window, std::size_t at_least) {
  auto places = shared_word(window[0].header.places);
  std::uint32_t now = places.load();  // ordered with the slots' counts
  // A failed exchange reloads `now`, so a count another process raised meanwhile is kept: wanting
  // 5 over 3, but finding 8, ends the loop with 8.
  while (now < at_least &&
         !places.compare_exchange_weak(now, static_cast<std::uint32_t>(at_least))) {
  }
  // After a successful exchange `now` still holds the old count, hence the max; the min bounds
  // whatever the file says.
  return std::min<std::size_t>(std::max<std::size_t>(now, at_least), max_places);
}

namespace {

// What the file under `window` was last seen to hold; null for a window
// that is none of this process's.
std::atomic<std::size_t>* places_seen_under(const place_page* window) {
  const char* start = reinterpret_cast<const char*>(window);
  if (start == window_start.load()) return &places_seen[0];
  for (std::size_t i = 0; i < max_read_only_windows; ++i)
    if (start == read_only_windows[i].load()) return &places_seen[1 + i];
  return nullptr;
}

}  // namespace

std::size_t places_held(const place_page* window, int fd) {
  const std::size_t said = places_in(window);
  std::atomic<std::size_t>* seen = places_seen_under(window);
  if (said == 0 || (seen != nullptr && said <= seen->load(std::memory_order_relaxed)))
    return said;
  struct stat st;
  if (fstat(fd, &st) != 0) return said;
  const auto held = static_cast<std::size_t>(st.st_size / page_stride);
  if (seen != nullptr) {
    std::size_t was = seen->load(std::memory_order_relaxed);
    while (was < held && !seen->compare_exchange_weak(was, held, std::memory_order_relaxed)) {
    }
  }
  return std::min(said, held);
}

void release_place_count(place_page* window, place_page& place) {
  // Taking the count and zeroing it in one step lets only one caller subtract it, be it the ended
  // run's supervisor or the place's next claimant.
  const std::uint32_t left = shared_word(place.header.in_progress).exchange(0);
  if (left == 0) return;
  auto busy = shared_word(window[0].header.busy);
  std::uint32_t now = busy.load();
  // Subtracts no more than is there, so the unsigned count cannot wrap: 1 less 3 gives 0.
  while (!busy.compare_exchange_weak(now, now - std::min(now, left))) {
  }
}

void claim_place(place_page* window, std::size_t k, const namespace_id& ns, bool fresh) {
  place_page& place = place_in(window, k);
  place_header& header = place.header;
  if (!fresh) {
    const bool known = header.magic == place_magic;
    if (known) release_place_count(window, place);
    shared_word(header.in_progress).store(0);
    const std::size_t used =
        known ? std::min<std::size_t>(header.slots_used, slot_count) : slot_count;
    for (std::size_t i = 0; i < used; ++i) idle_slot(place.slots[i]);
    shared_word(header.slots_used).store(0);
    shared_word(header.ending_until_ns).store(0);
  }
  note_namespace(place, ns);
  shared_word(header.magic).store(place_magic, std::memory_order_release);
}

void note_namespace(place_page& place, const namespace_id& ns) {
  shared_word(place.header.ns_dev).store(ns.dev, std::memory_order_relaxed);
  // Stored after ns_dev with release: whoever acquires a nonzero ino here also sees the device
  // belonging to it.
  shared_word(place.header.ns_ino).store(ns.ino, std::memory_order_release);
}

bool same_namespace(const place_page& place, const namespace_id& (*own)()) {
  const std::uint64_t ino = shared_word(place.header.ns_ino).load(std::memory_order_acquire);
  if (ino == 0) return true;
  const namespace_id& mine = own();
  return ino == mine.ino && shared_word(place.header.ns_dev).load() == mine.dev;
}

}  // namespace volprobe::supervisor
