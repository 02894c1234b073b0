// SPDX-License-Identifier: GPL-3.0-or-later
// Names in the output. A mount point, a device or a type name can hold any
// byte its owner chose, and a newline or a "|" in it would start a second
// status line or end the text part early. The output shows such a byte as
// the mount table itself writes it, a backslash and three octal digits
// ("\012", "\174"), and every other byte as it is.
#pragma once

#include <string>
#include <string_view>

namespace volprobe {

// True for the bytes the output escapes: the control characters 0x01 to
// 0x1F and 0x7F, and "|".
constexpr bool is_escaped_byte(char c) {
  const auto b = static_cast<unsigned char>(c);
  return (b >= 0x01 && b <= 0x1f) || b == 0x7f || b == '|';
}

// True when the text up to its first NUL holds an escaped byte.
bool needs_escape(std::string_view name);

// Appends the text up to its first NUL, each escaped byte as "\ooo".
void append_escaped(std::string& out, std::string_view name);

// The text as append_escaped writes it.
std::string escaped(std::string_view name);

// `name` itself when it needs no escape; otherwise its escaped form, held in
// `storage`.
std::string_view shown_name(std::string_view name, std::string& storage);

}  // namespace volprobe
