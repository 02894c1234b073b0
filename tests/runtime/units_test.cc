// SPDX-License-Identifier: GPL-3.0-or-later
// Unit names: what the output prints and -u takes mean the same bytes.
#include "runtime/units.h"

#include <gtest/gtest.h>

namespace volprobe {
namespace {

// Checks two lookups from text to unit: unit_named for printed names and unit_of_option for option
// words. Each row gives the byte count expected from either lookup, with an empty optional where
// the text must be refused.
struct unit_case {
  const char* text;
  std::optional<std::uint64_t> named;      // unit_named
  std::optional<std::uint64_t> of_option;  // unit_of_option
};

constexpr std::uint64_t ki = 1024, mi = ki * ki, gi = mi * ki, ti = gi * ki;

// The lookups differ only for single bytes: "B" is a name and "bytes" an option word. Case and
// trailing blanks count, so "kb" and "MiB " are refused.
const unit_case unit_cases[] = {
    {"B", 1, {}},          {"bytes", {}, 1},    {"kB", ki, ki},   {"MB", mi, mi},
    {"GB", gi, gi},        {"TB", ti, ti},      {"KiB", ki, ki},  {"MiB", mi, mi},
    {"GiB", gi, gi},       {"TiB", ti, ti},     {"kb", {}, {}},   {"mib", {}, {}},
    {"K", {}, {}},         {"", {}, {}},        {"PB", {}, {}},   {"MiB ", {}, {}},
};

TEST(Units, NamesAndOptionWords) {
  for (const unit_case& c : unit_cases) {
    const std::optional<unit> named = unit_named(c.text);
    const std::optional<unit> of_option = unit_of_option(c.text);
    // Mapping to an optional byte count lets a refused text compare equal to an empty column
    // without dereferencing an empty result.
    EXPECT_EQ(named ? std::optional(named->bytes) : std::nullopt, c.named) << c.text;
    EXPECT_EQ(of_option ? std::optional(of_option->bytes) : std::nullopt, c.of_option) << c.text;
  }
  EXPECT_EQ(unit_of_option("bytes")->name, "B");
  EXPECT_EQ(default_unit, (unit{"MiB", mi}));
}

}  // namespace
}  // namespace volprobe
