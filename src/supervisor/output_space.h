// SPDX-License-Identifier: GPL-3.0-or-later
// The run's standard output and error on their way to the caller: anonymous
// shared memory, made before the fork, that the run's standard streams write
// into and the supervisor passes on from once the run has ended. It takes
// no descriptor and is no file, so neither the caller's descriptor limit nor
// its file-size limit reaches it, and the run never waits on a slow caller.
// Pages count only once written, and leave the run's resident memory once
// written to their end (the supervisor still reads them); the space is
// sized for the largest output a mount table gives (5.5 MB for 10,000
// filesystems under -vvv) many times over, or under an address-space limit
// a share of it. Output that does not
// fit fails as a write to a full disk does: the run ends UNKNOWN with its
// write error. Internal to src/supervisor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace volprobe::supervisor {

// One stream in the space: written by the run, read by the supervisor.
struct output_stream {
  std::uint64_t reserved;    // bytes taken by writes
  std::uint64_t committed;   // bytes written, counted once they are there
  std::uint64_t offset;      // of its bytes, from the start of the space
  std::uint64_t capacity;    // bytes it may hold
};

// Which of the run's standard streams the space holds.
enum class streams_held {
  output_only,    // standard error goes to the caller's file directly
  one_for_both,   // one open file for both (2>&1): one stream keeps their order
  one_each,       // a stream each
};

class output_space {
 public:
  // Before the fork: maps the space and makes the standard streams that
  // write into it; false (errno set) when not even the least of the space,
  // or the streams, can be had.
  bool make(streams_held held);
  // Before the fork: standard output is buffered as `mode` and `size` in
  // `buffer`.
  void buffer_output(char* buffer, int mode, std::size_t size);

  // In the run: its standard output (and error, unless written directly)
  // writes into the space from now on.
  void take_over_standard_streams();

  // What the run wrote into standard output (0) or error (1); empty for a
  // stream the space does not hold.
  std::string_view written(int stream) const;
  // The pages of `passed`, a part of what written() gave that has been
  // passed on, leave this process's resident memory as far as it ends
  // them: the supervisor writing a long output into a pipe holds no more
  // of it than a piece.
  void passed_on(std::string_view passed) const;

 private:
  bool prepare_streams();
  output_stream* stream(int index) const;

  void* at_ = nullptr;
  streams_held held_ = streams_held::one_each;
};

}  // namespace volprobe::supervisor
