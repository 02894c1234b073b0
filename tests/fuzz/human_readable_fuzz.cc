// SPDX-License-Identifier: GPL-3.0-or-later
// human_size with any amount: a short text that ends in "B", the amount
// itself below 1000, and never smaller than the amount it stands for.
#include <cinttypes>
#include <cstdio>
#include <string>

#include "fsinfo/human_readable.h"
#include "fuzz/fuzz_check.h"

using namespace volprobe;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::input_reader in(data, size);
  const auto amount = in.take<uint64_t>();
  const std::string text = human_size(amount);
  FUZZ_REQUIRE(!text.empty() && text.size() <= 6 && text.back() == 'B');
  if (amount < 1000) {
    char expected[32];
    std::snprintf(expected, sizeof expected, "%" PRIu64 "B", amount);
    FUZZ_REQUIRE(text == expected);
    return 0;
  }
  // The number before the prefix, times its power, reaches the amount.
  const std::string powers = "kMGTPE";
  const size_t prefix = powers.find(text[text.size() - 2]);
  FUZZ_REQUIRE(prefix != std::string::npos);
  long double number = std::stold(text.substr(0, text.size() - 2));
  for (size_t i = 0; i <= prefix; ++i) number *= 1000;
  FUZZ_REQUIRE(number >= static_cast<long double>(amount));
  return 0;
}
