// SPDX-License-Identifier: GPL-3.0-or-later
// Columns of a text in the locale's character set.
#include "runtime/text_width.h"

#include <cwchar>

namespace volprobe {

size_t display_width(std::string_view text) {
  std::mbstate_t state{};
  size_t columns = 0;
  while (!text.empty()) {
    wchar_t c;
    size_t length = std::mbrtowc(&c, text.data(), text.size(), &state);
    if (length == static_cast<size_t>(-1) || length == static_cast<size_t>(-2)) {
      state = {};  // an invalid or cut sequence: one column for its first byte
      length = 1;
      c = L'?';
    } else if (length == 0) {
      length = 1;  // an embedded NUL
    }
    const int width = wcwidth(c);
    columns += width < 0 ? 1 : static_cast<size_t>(width);
    text.remove_prefix(length);
  }
  return columns;
}

int padded_field(unsigned columns, std::string_view text) {
  return static_cast<int>(columns + text.size() - display_width(text));
}

}  // namespace volprobe
