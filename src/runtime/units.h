// SPDX-License-Identifier: GPL-3.0-or-later
// The size units: the one table behind -u, -k, -m, the unit names the
// output prints and the unit suffixes a size threshold may carry, so that
// a name means the same number of bytes wherever it is read.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace volprobe {

// A unit: the name the output prints after a figure, and its bytes.
struct unit {
  std::string_view name;
  std::uint64_t bytes;

  friend constexpr bool operator==(const unit&, const unit&) = default;
};

namespace unit_table {

// One unit and the word -u takes for it.
struct row {
  std::string_view option_word;
  unit value;
};

inline constexpr row rows[] = {
    {"bytes", {"B", 1}},
    {"kB", {"kB", 1024}},
    {"MB", {"MB", 1048576}},
    {"GB", {"GB", 1073741824}},
    {"TB", {"TB", 1099511627776}},
    {"KiB", {"KiB", 1024}},
    {"MiB", {"MiB", 1048576}},
    {"GiB", {"GiB", 1073741824}},
    {"TiB", {"TiB", 1099511627776}},
};

}  // namespace unit_table

// The unit printed as `name` (B, kB, MB, GB, TB, KiB, MiB, GiB, TiB; the
// case as written), or nothing.
constexpr std::optional<unit> unit_named(std::string_view name) {
  for (const unit_table::row& row : unit_table::rows)
    if (row.value.name == name) return row.value;
  return std::nullopt;
}

// The unit -u names with `word` (as unit_named, but "bytes" for B), or
// nothing.
constexpr std::optional<unit> unit_of_option(std::string_view word) {
  for (const unit_table::row& row : unit_table::rows)
    if (row.option_word == word) return row.value;
  return std::nullopt;
}

// The unit of the output when no option names one.
inline constexpr unit default_unit = *unit_named("MiB");
// The units of -k and -m.
inline constexpr unit kilobytes_unit = *unit_named("kB");
inline constexpr unit megabytes_unit = *unit_named("MB");

}  // namespace volprobe
