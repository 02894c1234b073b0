// SPDX-License-Identifier: GPL-3.0-or-later
// The file work that the history files and the summary beside them share:
// each is the account's own plain file in the history directory, opened
// without following a link, locked for a bounded time, written in place
// and never past a size the file-size limit allows.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace volprobe::history {

// A step that failed: the reason, translated.
struct failed {
  std::string why;
};

failed failure(const char* what, int error);

// Reads `size` bytes at `offset`; a short read means the file is shorter.
bool read_at(int fd, void* to, std::size_t size, off_t offset);

// Writes `size` bytes at `offset`, all or fails.
std::optional<failed> write_at(int fd, const void* from, std::size_t size, off_t offset);

// Whether the process may write a file of `size` bytes: past the file-size
// limit a write would raise SIGXFSZ.
bool within_size_limit(std::size_t size);

// Opens the file `name` in `dir` for reading and writing: the account's
// own regular file with a single link, closed to others (its mode
// mended), or else a new one in its place. Never follows a symbolic link,
// never blocks on a special file.
std::variant<int, failed> open_file(int dir, const char* name);

// Takes the write lock on the whole of `fd`, trying until `deadline_ns`
// (CLOCK_MONOTONIC).
bool lock_until(int fd, std::int64_t deadline_ns);
// Lets go of the lock lock_until took, the file staying open.
void unlock(int fd);

}  // namespace volprobe::history
