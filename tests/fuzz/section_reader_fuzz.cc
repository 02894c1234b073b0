// SPDX-License-Identifier: GPL-3.0-or-later
// The section reader: a text read whole and the same text fed in pieces of
// any sizes give the same options or the same error, and an error once
// reported by feed stays. Half of the inputs run with small bounds, so that
// passing them is reached too.
#include <vector>

#include "extraopts/config_parse.h"
#include "fuzz/fuzz_check.h"

using namespace volprobe;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::input_reader in(data, size);
  const auto header = in.take<uint8_t>();
  const auto seed = in.take<uint32_t>();
  const std::string_view wanted = in.take_bytes(header & 15);
  const std::string_view text = in.rest();
  section_limits limits;
  if (header & 16) limits = section_limits{/*max_option_bytes=*/40, /*max_options=*/4};

  const section_result whole = read_section(text, wanted, limits);

  // Piece sizes from a small generator: runs of one byte, short and long
  // pieces, and empty ones.
  section_reader reader(wanted, limits);
  uint32_t state = seed | 1;
  section_error first = section_error::none;
  for (size_t at = 0; at <= text.size();) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    const size_t piece = (state >> 8) % ((header & 32) ? 4 : 97);
    const section_error got = reader.feed(text.substr(at, piece));
    if (first != section_error::none) FUZZ_REQUIRE(got == first);
    first = got;
    if (at == text.size()) break;
    at += piece < text.size() - at ? piece : text.size() - at;
  }
  const section_result pieces = reader.finish();
  FUZZ_REQUIRE(pieces.error == whole.error);
  FUZZ_REQUIRE(pieces.options == whole.options);
  if (first != section_error::none) FUZZ_REQUIRE(pieces.error == first);
  if (whole.error == section_error::none) {
    FUZZ_REQUIRE(!whole.options.empty() && whole.options.size() <= limits.max_options);
    for (const std::string& option : whole.options) FUZZ_REQUIRE(option.starts_with("-"));
  } else {
    FUZZ_REQUIRE(whole.options.empty());
  }
  return 0;
}
