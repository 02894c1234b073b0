// SPDX-License-Identifier: GPL-3.0-or-later
// Escaping the bytes of a name that would break the one-line output.
#include "runtime/name_escape.h"

#include "runtime/number_text.h"

namespace volprobe {

bool needs_escape(std::string_view name) {
  for (char c : c_text(name))
    if (is_escaped_byte(c)) return true;
  return false;
}

void append_escaped(std::string& out, std::string_view name) {
  const std::string_view text = c_text(name);
  size_t plain = 0;  // the start of the bytes not yet appended, none escaped
  for (size_t i = 0; i < text.size(); ++i) {
    if (!is_escaped_byte(text[i])) continue;
    out.append(text, plain, i - plain);
    plain = i + 1;
    const auto b = static_cast<unsigned char>(text[i]);
    const char octal[4] = {'\\', static_cast<char>('0' + (b >> 6)),
                           static_cast<char>('0' + ((b >> 3) & 7)),
                           static_cast<char>('0' + (b & 7))};
    out.append(octal, sizeof octal);
  }
  out.append(text, plain);
}

std::string escaped(std::string_view name) {
  if (!needs_escape(name)) return std::string(c_text(name));
  std::string out;
  out.reserve(name.size());
  append_escaped(out, name);
  return out;
}

std::string_view shown_name(std::string_view name, std::string& storage) {
  if (!needs_escape(name)) return name;
  storage = escaped(name);
  return storage;
}

}  // namespace volprobe
