// SPDX-License-Identifier: GPL-3.0-or-later
// Writing and reading the query slots of a place.
#include <time.h>

#include <algorithm>
#include <cstring>

#include "supervisor/run_page.h"

namespace volprobe::supervisor {

namespace {

using seq_ref = std::atomic_ref<std::uint32_t>;

// Copies as much of `text` as fits from `at`; the number of bytes copied.
std::uint16_t put(char* text, std::size_t& at, std::string_view field) {
  // `at` starts at 0 and grows by no more than the room left, so the subtraction cannot wrap. Once
  // the text is full, later fields get length 0. The result is at most 968, which fits 16 bits.
  std::size_t n = std::min(field.size(), slot_text_size - at);
  std::memcpy(text + at, field.data(), n);
  at += n;
  return static_cast<std::uint16_t>(n);
}

// The lengths `key` would have in a slot.
struct stored_lengths {
  std::size_t device, mount, type;
};

// Must cut in the same order as write_query fills the text, or same_entry compares the wrong
// prefixes. A device of 900 bytes and a mount point of 100 give 900 and 68, and leave 0 for the
// type.
stored_lengths lengths_in_slot(const query_key& key) {
  std::size_t left = slot_text_size;
  auto take = [&left](std::size_t n) {
    n = std::min(n, left);
    left -= n;
    return n;
  };
  stored_lengths l;
  l.device = take(key.device.size());
  l.mount = take(key.mount_dir.size());
  l.type = take(key.fs_type.size());
  return l;
}

// 32-bit FNV-1a of a query as a slot holds it: its fields and its four
// texts (device, mount point, type, path), with their lengths.
std::uint32_t query_check(const std::string_view (&texts)[4], std::uint32_t job,
                          std::uint64_t source_hash, std::int64_t started_ns) {
  std::uint32_t h = 2166136261u;
  auto add = [&h](const void* bytes, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
      h = (h ^ static_cast<const unsigned char*>(bytes)[i]) * 16777619u;
  };
  // Hashing each length ahead of its bytes makes the field boundaries count: "ab", "c" and "a",
  // "bc" feed different bytes.
  for (std::string_view text : texts) {
    const auto length = static_cast<std::uint16_t>(text.size());
    add(&length, sizeof length);
    add(text.data(), text.size());
  }
  add(&job, sizeof job);
  add(&source_hash, sizeof source_hash);
  add(&started_ns, sizeof started_ns);
  return h;
}

}  // namespace

std::uint64_t source_hash(const query_key& key) {
  std::uint64_t h = 14695981039346656037ull;
  for (std::string_view field : {key.device, key.fs_type}) {
    for (unsigned char c : field) h = (h ^ c) * 1099511628211ull;
    // XOR with a zero byte changes nothing, so only the multiplication remains of that step.
    h *= 1099511628211ull;  // the NUL after each field
  }
  return h;
}

// The hash covers the uncut device and type, so it tells apart names that differ only beyond the
// cut. A mount point has no such help: two that agree up to the cut compare equal.
bool same_entry(const query_seen& seen, const query_key& key) {
  if (seen.source_hash != source_hash(key)) return false;
  stored_lengths l = lengths_in_slot(key);
  return seen.device == key.device.substr(0, l.device) &&
         seen.mount_dir == key.mount_dir.substr(0, l.mount) &&
         seen.fs_type == key.fs_type.substr(0, l.type);
}

// The two loads are not one snapshot, as the slot may be rewritten between them. A true result is
// therefore only a hint, which read_query has to confirm.
bool may_share_source(const query_slot& slot, std::uint64_t hash) {
  return shared_word(slot.seq).load(std::memory_order_acquire) % 4 == 2 &&
         shared_word(slot.source_hash).load(std::memory_order_relaxed) == hash;
}

void write_query(query_slot& slot, const query_key& key, std::string_view path,
                 std::int64_t started_ns, std::uint32_t job) {
  seq_ref seq(slot.seq);
  std::uint32_t idle = seq.load(std::memory_order_relaxed);
  // Rounds up to a multiple of 4: 8 stays 8, while 5 or 6 becomes 8. The query is then written
  // under 9 and published as 10, so each query gets a number of its own.
  idle += (4 - idle % 4) % 4;  // from a query never ended as well
  seq.store(idle + 1, std::memory_order_relaxed);
  // Keeps the odd number ahead of the stores below: a reader that picks up any new bytes then
  // finds `seq` changed at its second look.
  std::atomic_thread_fence(std::memory_order_release);
  std::size_t at = 0;
  slot.device_len = put(slot.text, at, key.device);
  slot.mount_len = put(slot.text, at, key.mount_dir);
  slot.type_len = put(slot.text, at, key.fs_type);
  slot.path_len = put(slot.text, at, path);
  slot.source_hash = source_hash(key);
  slot.started_ns = started_ns;
  slot.job = job;
  // Without a device number the old pair stays, but its `device_seq` belongs to an earlier query,
  // so read_query ignores it.
  if (key.device_id != 0) {
    shared_word(slot.device_id).store(key.device_id, std::memory_order_relaxed);
    shared_word(slot.device_seq).store(idle + 2, std::memory_order_relaxed);
  }
  // The check is taken over the texts as cut, since a reader has only those to compute it from.
  const char* text = slot.text;
  const std::string_view texts[4] = {{text, slot.device_len},
                                     {text + slot.device_len, slot.mount_len},
                                     {text + slot.device_len + slot.mount_len, slot.type_len},
                                     {text + at - slot.path_len, slot.path_len}};
  slot.check = query_check(texts, job, slot.source_hash, started_ns);
  seq.store(idle + 2, std::memory_order_release);
}

void clear_query(query_slot& slot) {
  seq_ref seq(slot.seq);
  std::uint32_t now = seq.load(std::memory_order_relaxed);
  // Goes from 10 to 12, for example; a slot with no query in progress is left as it is.
  if (now % 4 == 2) seq.store(now + 2, std::memory_order_release);
}

void idle_slot(query_slot& slot) {
  seq_ref seq(slot.seq);
  const std::uint32_t now = seq.load(std::memory_order_relaxed);
  // Unlike clear_query, this also ends a half-written slot: 9 and 10 both become 12.
  if (now % 4 != 0) seq.store(now + (4 - now % 4), std::memory_order_release);
}

void add_device(query_slot& slot, const query_seen& seen, std::uint64_t device_id) {
  // The number goes in before the `device_seq` that vouches for it, so a reader that sees the
  // matching sequence also sees the number.
  shared_word(slot.device_id).store(device_id, std::memory_order_relaxed);
  shared_word(slot.device_seq).store(seen.seq, std::memory_order_release);
}

std::optional<query_seen> read_query(const query_slot& slot) {
  // The slot lives in shared memory that only its writer changes.
  seq_ref seq(const_cast<std::uint32_t&>(slot.seq));
  query_seen seen;
  seen.seq = seq.load(std::memory_order_acquire);
  if (seen.seq % 4 != 2) return std::nullopt;
  const std::uint16_t lengths[4] = {slot.device_len, slot.mount_len, slot.type_len,
                                    slot.path_len};
  std::string* fields[4] = {&seen.device, &seen.mount_dir, &seen.fs_type, &seen.path};
  std::size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    // The lengths may be torn or foreign here, so each is held against the room left before any
    // byte is copied.
    if (lengths[i] > slot_text_size - at) return std::nullopt;  // overwritten
    fields[i]->assign(slot.text + at, lengths[i]);
    at += lengths[i];
  }
  seen.source_hash = slot.source_hash;
  seen.started_ns = slot.started_ns;
  seen.job = slot.job;
  const std::uint32_t check = slot.check;
  if (shared_word(slot.device_seq).load(std::memory_order_acquire) == seen.seq)
    seen.device_id = shared_word(slot.device_id).load(std::memory_order_relaxed);
  // Keeps the copying above ahead of the second load of `seq`; a different number there means the
  // writer moved on meanwhile, and the copy is dropped.
  std::atomic_thread_fence(std::memory_order_acquire);
  if (seq.load(std::memory_order_relaxed) != seen.seq) return std::nullopt;
  const std::string_view texts[4] = {seen.device, seen.mount_dir, seen.fs_type, seen.path};
  if (check != query_check(texts, seen.job, seen.source_hash, seen.started_ns))
    return std::nullopt;  // overwritten
  return seen;
}

std::optional<overdue_query> first_to_time_out(const place_page& page, std::uint64_t awaited,
                                               int seconds, std::int64_t monotonic_now,
                                               std::int64_t boottime_now) {
  std::optional<overdue_query> first;
  for (const query_slot& slot : page.slots) {
    std::optional<query_seen> seen = read_query(slot);
    if (!seen || (seen->job != 0 && seen->job != awaited)) continue;
    // Carries the time left over from one clock to the other. Begun at 100 s with 5 s allowed, at
    // boot time 103 s and monotonic time 63 s, a query is cut at 65 s. An overdue one gets a time
    // before `monotonic_now`. The multiplication is widened because 3 s in nanoseconds already
    // overflows 32 bits.
    std::int64_t cut = seen->started_ns + std::int64_t{seconds} * 1'000'000'000 - boottime_now +
                       monotonic_now;
    if (!first || cut < first->cut_ns) first = overdue_query{std::move(*seen), cut};
  }
  return first;
}

// Goes by `seq` alone, so it can count a slot that read_query rejects for its check.
bool any_query(const place_page& page) {
  for (const query_slot& slot : page.slots)
    if (seq_ref(const_cast<std::uint32_t&>(slot.seq)).load(std::memory_order_acquire) % 4 == 2)
      return true;
  return false;
}

// This clock goes on during suspend, where CLOCK_MONOTONIC stands still, so the two cannot be
// compared directly.
std::int64_t boottime_ns() {
  struct timespec ts;
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace volprobe::supervisor
