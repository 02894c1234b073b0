// SPDX-License-Identifier: GPL-3.0-or-later
// human_readable with any amount, options and block sizes: the text lies
// inside the buffer and ends there, and a conversion that is an exact whole
// number without scaling, grouping or unit is that number as "%ju" writes
// it.
#include <cinttypes>
#include <cstring>

#include "fsinfo/human_readable.h"
#include "fuzz/fuzz_check.h"

using namespace volprobe;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::input_reader in(data, size);
  const auto amount = in.take<uint64_t>();
  const int options = in.take<uint16_t>() & 0x1ff;
  auto from = in.take<uint64_t>();
  auto to = in.take<uint64_t>();
  // Small block sizes as often as huge ones.
  if (in.take<uint8_t>() & 1) {
    from %= 1u << 20;
    to %= 1u << 20;
  }
  if (to == 0) to = 1;

  // Room before and after the buffer shows a write outside it.
  char guarded[human_readable_buffer_size + 64];
  std::memset(guarded, 0x55, sizeof guarded);
  char* buf = guarded + 32;
  const char* text = human_readable(amount, buf, options, from, to);
  FUZZ_REQUIRE(text >= buf && text < buf + human_readable_buffer_size);
  const size_t length = strnlen(text, static_cast<size_t>(buf + human_readable_buffer_size - text));
  FUZZ_REQUIRE(text + length < buf + human_readable_buffer_size);
  for (size_t i = 0; i < 32; ++i) {
    FUZZ_REQUIRE(guarded[i] == 0x55);
    FUZZ_REQUIRE(guarded[sizeof guarded - 1 - i] == 0x55);
  }
  FUZZ_REQUIRE(length > 0 && length < 100);

  constexpr int plain_mask = hr_group_digits | hr_autoscale | hr_unit_prefix | hr_byte_suffix |
                             hr_space_before_unit;
  if ((options & plain_mask) == 0 && from != 0 && from % to == 0) {
    const uint64_t factor = from / to;
    if (amount <= UINT64_MAX / factor) {
      char expected[32];
      std::snprintf(expected, sizeof expected, "%" PRIu64, amount * factor);
      FUZZ_REQUIRE(std::strcmp(text, expected) == 0);
    }
  }
  return 0;
}
