// SPDX-License-Identifier: GPL-3.0-or-later
// Keywords typed in any case (state names, unit names): compared by the 26
// ASCII letters only, so that no locale (Turkish dotted and dotless i, say)
// changes which words are accepted.
#pragma once

#include <string_view>

namespace volprobe {

// The byte with A-Z turned into a-z; every other byte unchanged.
constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// True when the texts are equal once A-Z are folded to a-z.
constexpr bool keyword_equals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

}  // namespace volprobe
