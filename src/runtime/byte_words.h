// SPDX-License-Identifier: GPL-3.0-or-later
// Looking at eight bytes of a text at once. A status line of 10,000
// filesystems has its names scanned for a few bytes 20,000 times and more;
// a word at a time that costs a fraction of a byte-by-byte scan.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace volprobe {

inline constexpr std::uint64_t each_byte = 0x0101010101010101;

// Whether one of the eight bytes of `word` is below `limit` (at most 0x80).
constexpr bool has_byte_below(std::uint64_t word, std::uint8_t limit) {
  return ((word - limit * each_byte) & ~word & (0x80 * each_byte)) != 0;
}

// Whether one of the eight bytes of `word` is `byte`.
constexpr bool has_byte(std::uint64_t word, std::uint8_t byte) {
  return has_byte_below(word ^ (byte * each_byte), 1);
}

// How many bytes `text` starts with for which `stops` is false: passed
// eight at a time while `any_stops` says none of a word's stops, then one
// at a time.
template <class WordTest, class ByteTest>
std::size_t length_before(std::string_view text, WordTest any_stops, ByteTest stops) {
  std::size_t i = 0;
  for (; i + sizeof(std::uint64_t) <= text.size(); i += sizeof(std::uint64_t)) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, sizeof word);
    if (any_stops(word)) break;
  }
  while (i < text.size() && !stops(text[i])) ++i;
  return i;
}

// How many bytes `text` starts with that are none of `Bytes`.
template <char... Bytes>
std::size_t length_before_any(std::string_view text) {
  return length_before(
      text,
      [](std::uint64_t word) { return (has_byte(word, static_cast<std::uint8_t>(Bytes)) || ...); },
      [](char c) { return ((c == Bytes) || ...); });
}

}  // namespace volprobe
