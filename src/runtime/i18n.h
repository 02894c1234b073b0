// SPDX-License-Identifier: GPL-3.0-or-later
// The message catalogue of the text domain "mervik-plugins".
#pragma once

#include <string>

namespace volprobe {

inline constexpr const char* text_domain = "mervik-plugins";

// Sets the number category of the locale from the environment: every run
// reads its thresholds and prints its figures with it. The other
// categories follow where they are first needed (below), as loading them is
// a good part of a short run.
void init_locale();

// Sets the character set and the collation from the environment, for
// patterns (-r, -R and the like) compiled and matched after it.
void set_up_patterns();

// The translation of `msgid` in the current locale, or `msgid` itself; the
// first loads the character set, the messages and the catalogue.
const char* _(const char* msgid);

// strerror(err) in the language of the messages, set up as by _().
const char* error_text(int err);

// Under -v: the line that says why the messages stay in English although
// the environment asks for another language (LANGUAGE, or the locale of
// LC_ALL, LC_MESSAGES or LANG, other than C, POSIX or English), and how to
// fix it; empty when they are translated or English is asked for. Sets up
// the messages as _() does.
std::string untranslated_messages_note();

// Marks a text for the catalogue where it is written down (in a table, or
// as an argument that is translated later through _()); returns it as is.
constexpr const char* N_(const char* msgid) { return msgid; }

}  // namespace volprobe
