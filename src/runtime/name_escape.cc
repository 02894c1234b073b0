// SPDX-License-Identifier: GPL-3.0-or-later
// Escaping the bytes of a name that would break the one-line output.
#include "runtime/name_escape.h"

#include <cstdint>

#include "runtime/byte_words.h"
#include "runtime/number_text.h"

namespace volprobe {

namespace {

// How many bytes `name` starts with that are neither escaped nor a NUL.
std::size_t plain_length(std::string_view name) {
  return length_before(
      name,
      [](std::uint64_t word) {
        // A NUL is below 0x20, so a word holding one stops the fast pass just as the byte test
        // does. Bytes from 0x80 up match none of the three tests, so UTF-8 text passes eight bytes
        // at a time.
        return has_byte_below(word, 0x20) || has_byte(word, 0x7f) || has_byte(word, '|');
      },
      [](char c) { return c == '\0' || is_escaped_byte(c); });
}

}  // namespace

bool needs_escape(std::string_view name) {
  const std::size_t plain = plain_length(name);
  // The scan also stops at the end or at a NUL; only a stop at another byte means an escape.
  return plain < name.size() && name[plain] != '\0';
}

void append_escaped(std::string& out, std::string_view name) {
  for (;;) {
    const std::size_t plain = plain_length(name);
    out.append(name.data(), plain);
    if (plain == name.size() || name[plain] == '\0') return;
    const auto b = static_cast<unsigned char>(name[plain]);
    // For 0x7f the digits are 1, 7 and 7, giving "\177".
    const char octal[4] = {'\\', static_cast<char>('0' + (b >> 6)),
                           static_cast<char>('0' + ((b >> 3) & 7)),
                           static_cast<char>('0' + (b & 7))};
    out.append(octal, sizeof octal);
    // Dropping the escaped byte too keeps the loop moving; an empty rest ends it on the next pass.
    name.remove_prefix(plain + 1);
  }
}

std::string escaped(std::string_view name) {
  if (!needs_escape(name)) return std::string(c_text(name));
  std::string out;
  // A lower bound when no NUL cuts the text: each escape adds three bytes more.
  out.reserve(name.size());
  append_escaped(out, name);
  return out;
}

// The view points into the caller's `name` or into `storage`, so it lasts only while that one
// stays unchanged.
std::string_view shown_name(std::string_view name, std::string& storage) {
  if (!needs_escape(name)) return name;
  storage = escaped(name);
  return storage;
}

}  // namespace volprobe
