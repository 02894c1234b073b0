// SPDX-License-Identifier: GPL-3.0-or-later
// The shared memory the run's output goes into, and the standard streams
// that write there.
#include "supervisor/output_space.h"

#include <stdio.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "supervisor/run_page.h"

namespace volprobe::supervisor {

namespace {

// The space asked for without an address-space limit; under one, this share
// of the limit, but never less than the least.
constexpr std::size_t most_space = std::size_t{64} << 20;
constexpr std::size_t limit_share = 16;
constexpr std::size_t least_space = std::size_t{64} << 10;
// Where the streams' bytes begin.
constexpr std::size_t streams_at = 128;
static_assert(2 * sizeof(output_stream) <= streams_at);
// When both standard streams share one stream, standard output leaves this
// much to standard error, for the write error that says output did not fit.
constexpr std::uint64_t kept_for_errors = 4096;

std::size_t wanted_space() {
  struct rlimit as;
  if (getrlimit(RLIMIT_AS, &as) != 0 || as.rlim_cur == RLIM_INFINITY) return most_space;
  return std::clamp<std::size_t>(as.rlim_cur / limit_share, least_space, most_space);
}

// One standard stream's way into the space; `keep_free` bytes at its end
// are not its to use.
struct stream_writer {
  output_stream* stream = nullptr;
  char* bytes = nullptr;  // the stream's first byte
  std::uint64_t keep_free = 0;
};

// The pages of [from, to) that are done with, as far as it ends them, leave
// this process's resident memory; the bytes stay in the shared memory. In
// the run, pages written to their end: the supervisor still reads them, and
// the run's peak holds no second copy of its output beside the data it was
// made from. Only where a write ends a page is there anything to give back,
// one call for the pages it ended. A writer still copying into a page given
// back (the other stream sharing it) only maps it again.
void release_written(const char* from, const char* to) {
  static const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(from) & ~(page - 1);
  const std::uintptr_t last = reinterpret_cast<std::uintptr_t>(to) & ~(page - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

// Copies a write into the stream whole, or fails it as a full disk does.
// A place is taken first and counted as written after the copy, so that
// two standard streams may share one and a write interrupted by an exit
// from a signal handler holds no other write up.
ssize_t write_into(void* cookie, const char* data, size_t n) {
  const stream_writer& w = *static_cast<stream_writer*>(cookie);
  output_stream& s = *w.stream;
  const std::uint64_t room = s.capacity > w.keep_free ? s.capacity - w.keep_free : 0;
  auto taken = shared_word(s.reserved);
  std::uint64_t at = taken.load(std::memory_order_relaxed);
  do {
    if (at > room || n > room - at) {
      errno = ENOSPC;
      return -1;
    }
  } while (!taken.compare_exchange_weak(at, at + n, std::memory_order_relaxed));
  std::memcpy(w.bytes + at, data, n);
  shared_word(s.committed).fetch_add(n, std::memory_order_release);
  release_written(w.bytes + at, w.bytes + at + n);
  return static_cast<ssize_t>(n);
}

int close_nothing(void*) { return 0; }

// The writers live as long as the process.
stream_writer writers[2];

// The streams for the run, made in advance (before the fork, where a
// failure can still end the run cleanly).
FILE* run_stdout = nullptr;
FILE* run_stderr = nullptr;

FILE* writing_stream(stream_writer& w) {
  cookie_io_functions_t io{};
  io.write = write_into;
  io.close = close_nothing;
  return fopencookie(&w, "w", io);
}

}  // namespace

bool output_space::make(streams_held held) {
  held_ = held;
  for (std::size_t size = wanted_space(); size >= least_space; size /= 2) {
    void* at = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                    MAP_SHARED | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (at == MAP_FAILED) continue;
    at_ = at;
    const int count = held == streams_held::one_each ? 2 : 1;
    const std::uint64_t each = (size - streams_at) / static_cast<std::size_t>(count);
    for (int i = 0; i < count; ++i) {
      output_stream& s = *stream(i);
      s.offset = streams_at + each * static_cast<std::uint64_t>(i);
      s.capacity = each;
    }
    return prepare_streams();
  }
  return false;
}

bool output_space::prepare_streams() {
  char* base = static_cast<char*>(at_);
  const bool shared = held_ == streams_held::one_for_both;
  writers[0] = {stream(0), base + stream(0)->offset, shared ? kept_for_errors : 0};
  run_stdout = writing_stream(writers[0]);
  if (held_ != streams_held::output_only) {
    output_stream* err = stream(shared ? 0 : 1);
    writers[1] = {err, base + err->offset, 0};
    run_stderr = writing_stream(writers[1]);
    if (run_stderr != nullptr) setvbuf(run_stderr, nullptr, _IONBF, 0);
  }
  if (run_stdout != nullptr && (held_ == streams_held::output_only || run_stderr != nullptr))
    return true;
  errno = ENOMEM;
  return false;
}

void output_space::buffer_output(char* buffer, int mode, std::size_t size) {
  setvbuf(run_stdout, buffer, mode, size);
}

void output_space::take_over_standard_streams() {
  stdout = run_stdout;
  if (run_stderr != nullptr) stderr = run_stderr;
}

output_stream* output_space::stream(int index) const {
  return static_cast<output_stream*>(at_) + index;
}

void output_space::passed_on(std::string_view passed) const {
  release_written(passed.data(), passed.data() + passed.size());
}

std::string_view output_space::written(int index) const {
  if (at_ == nullptr) return {};
  if (index == 1 && held_ != streams_held::one_each) return {};
  const output_stream& s = *stream(index);
  const std::uint64_t n = shared_word(s.committed).load(std::memory_order_acquire);
  return {static_cast<const char*>(at_) + s.offset, std::min(n, s.capacity)};
}

}  // namespace volprobe::supervisor
