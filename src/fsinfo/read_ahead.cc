// SPDX-License-Identifier: GPL-3.0-or-later
// The read-ahead stream: a custom stream whose reads take the pieces a
// reader thread has read.
#include "fsinfo/read_ahead.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/ordered_jobs.h"

namespace volprobe {

namespace {

// Pieces read ahead and not yet taken, at most this many.
constexpr size_t pieces_ahead = 4;

struct read_ahead {
  read_ahead(int descriptor, size_t piece_size) : fd(descriptor), chunk(piece_size) {}

  const int fd;
  const size_t chunk;
  bool reading_ahead = false;  // the reader thread runs
  bool first_read = true;
  std::thread reader;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::vector<char>> pieces;  // read, not yet taken (the last may be empty: end)
  size_t taken = 0;                      // bytes of the first piece taken
  bool ended = false;                    // end or error reached by the reader
  int error = 0;                         // errno of the failed read
  bool closing = false;

  void read_on() {
    for (;;) {
      std::vector<char> piece(chunk);
      ssize_t n;
      do n = ::read(fd, piece.data(), chunk);
      while (n < 0 && errno == EINTR);
      std::unique_lock<std::mutex> lock(mutex);
      if (n <= 0) {
        ended = true;
        error = n < 0 ? errno : 0;
        changed.notify_all();
        return;
      }
      piece.resize(static_cast<size_t>(n));
      pieces.push_back(std::move(piece));
      changed.notify_all();
      changed.wait(lock, [&] { return closing || pieces.size() < pieces_ahead; });
      if (closing) return;
    }
  }

  // Starts the reader; false when no thread can be started.
  bool start() {
    try {
      reader = start_signal_free_thread([this] { read_on(); });
    } catch (const std::system_error&) {
      return false;
    } catch (const std::bad_alloc&) {
      return false;
    }
    reading_ahead = true;
    return true;
  }

  ssize_t take(char* buf, size_t size) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return !pieces.empty() || ended; });
    if (pieces.empty()) {
      if (error == 0) return 0;
      errno = error;
      return -1;
    }
    std::vector<char>& first = pieces.front();
    size_t n = std::min(size, first.size() - taken);
    std::memcpy(buf, first.data() + taken, n);
    taken += n;
    if (taken == first.size()) {
      pieces.pop_front();
      taken = 0;
      changed.notify_all();
    }
    return static_cast<ssize_t>(n);
  }
};

ssize_t read_piece(void* cookie, char* buf, size_t size) {
  auto& r = *static_cast<read_ahead*>(cookie);
  if (r.reading_ahead) return r.take(buf, size);
  bool first = std::exchange(r.first_read, false);
  ssize_t n;
  do n = ::read(r.fd, buf, size);
  while (n < 0 && errno == EINTR);
  // Half a piece or more at the first read: a long table, worth reading
  // ahead (a proc file gives whole lines, so rarely a full piece).
  if (first && n > 0 && static_cast<size_t>(n) >= r.chunk / 2) r.start();
  return n;
}

int close_read_ahead(void* cookie) {
  auto* r = static_cast<read_ahead*>(cookie);
  if (r->reading_ahead) {
    {
      std::lock_guard<std::mutex> lock(r->mutex);
      r->closing = true;
    }
    r->changed.notify_all();
    r->reader.join();  // a read of a regular or proc file always returns
  }
  int rc = ::close(r->fd);
  delete r;
  return rc;
}

}  // namespace

std::FILE* open_read_ahead(int fd, size_t chunk) {
  auto* r = new (std::nothrow) read_ahead(fd, chunk);
  if (r == nullptr) {
    ::close(fd);
    return nullptr;
  }
  cookie_io_functions_t io{read_piece, nullptr, nullptr, close_read_ahead};
  std::FILE* stream = fopencookie(r, "r", io);
  if (stream == nullptr) {
    ::close(fd);
    delete r;
  }
  return stream;
}

}  // namespace volprobe
