// SPDX-License-Identifier: GPL-3.0-or-later
// Mapping the record file, and the fault handler that keeps a truncated
// file from ending the process.
#include "supervisor/record_map.h"

#include <signal.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "supervisor/record.h"

namespace volprobe::supervisor {

namespace {

constexpr std::size_t window_size = std::size_t{max_places} * page_stride;

std::atomic<char*> window_start{nullptr};

// The windows of the other records the run reads (other_records.h).
std::atomic<char*> read_only_windows[max_read_only_windows];

bool holds(const char* start, const char* at) {
  return start != nullptr && at >= start && at < start + window_size;
}

// A fault inside a window: the file under it has shrunk. The window
// becomes zeroed memory and the access is made again; any other fault takes
// the default action when it happens again.
void on_bus_error(int signo, siginfo_t* info, void*) {
  const char* at = static_cast<const char*>(info->si_addr);
  char* start = window_start.load();
  int protection = PROT_READ | PROT_WRITE;
  for (std::size_t i = 0; i < max_read_only_windows && !holds(start, at); ++i) {
    start = read_only_windows[i].load();
    protection = PROT_READ;
  }
  if (holds(start, at) &&
      mmap(start, window_size, protection, MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) !=
          MAP_FAILED)
    return;
  signal(signo, SIG_DFL);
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
  struct sigaction action {};
  action.sa_sigaction = on_bus_error;
  action.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  if (sigaction(SIGBUS, &action, nullptr) != 0) {
    munmap(at, window_size);
    return nullptr;
  }
  return at;
}

}  // namespace

place_page* map_record(int fd, place_page* instead_of) {
  void* at = map_window(fd, PROT_READ | PROT_WRITE, instead_of);
  if (at != nullptr) window_start.store(static_cast<char*>(at));
  return static_cast<place_page*>(at);
}

const place_page* map_record_read_only(int fd, std::size_t index) {
  if (index >= max_read_only_windows) return nullptr;
  void* at = map_window(fd, PROT_READ, nullptr);
  if (at != nullptr) read_only_windows[index].store(static_cast<char*>(at));
  return static_cast<const place_page*>(at);
}

place_page& place_in(place_page* window, std::size_t k) {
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
  while (now < at_least &&
         !places.compare_exchange_weak(now, static_cast<std::uint32_t>(at_least))) {
  }
  return std::min<std::size_t>(std::max<std::size_t>(now, at_least), max_places);
}

void release_place_count(place_page* window, place_page& place) {
  const std::uint32_t left = shared_word(place.header.in_progress).exchange(0);
  if (left == 0) return;
  auto busy = shared_word(window[0].header.busy);
  std::uint32_t now = busy.load();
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
  shared_word(place.header.ns_ino).store(ns.ino, std::memory_order_release);
}

bool same_namespace(const place_page& place, const namespace_id& (*own)()) {
  const std::uint64_t ino = shared_word(place.header.ns_ino).load(std::memory_order_acquire);
  if (ino == 0) return true;
  const namespace_id& mine = own();
  return ino == mine.ino && shared_word(place.header.ns_dev).load() == mine.dev;
}

}  // namespace volprobe::supervisor
