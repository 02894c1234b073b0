// SPDX-License-Identifier: GPL-3.0-or-later
// The message catalogue of the text domain "mervik-plugins".
#pragma once

namespace volprobe {

inline constexpr const char* text_domain = "mervik-plugins";

// Sets the locale from the environment and binds the text domain to the
// catalogue directory chosen at build time (VOLPROBE_LOCALEDIR, by default
// the install prefix's localedir).
void init_locale();

// The translation of `msgid` in the current locale, or `msgid` itself.
const char* _(const char* msgid);

// Marks a text for the catalogue where it is written down (in a table, or
// as an argument that is translated later through _()); returns it as is.
constexpr const char* N_(const char* msgid) { return msgid; }

}  // namespace volprobe
