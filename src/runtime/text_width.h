// SPDX-License-Identifier: GPL-3.0-or-later
// How many terminal columns a text takes. A translated text is encoded in
// the locale's character set, where one character can take several bytes
// ("Größe": 7 bytes, 5 columns in UTF-8), so columns of a table padded by
// byte count would not line up.
#pragma once

#include <cstddef>
#include <string_view>

namespace volprobe {

// The columns `text` takes in the character set of the current LC_CTYPE:
// each character its width; a byte that starts no valid character, or a
// character of no defined width, one column. Under the C locale, the byte
// count.
size_t display_width(std::string_view text);

// The field width that printf's "%*s" (which counts bytes) needs to pad
// `text` out to `columns` columns.
int padded_field(unsigned columns, std::string_view text);

}  // namespace volprobe
