// SPDX-License-Identifier: GPL-3.0-or-later
// The locale and the message catalogue of the text domain, each category
// set from the environment where the run first needs it: a run that prints
// no translated text loads no catalogue and no character set.
#include "runtime/i18n.h"

#include <libintl.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace volprobe {

namespace {

// The categories of text: the character set (which the catalogue's texts
// are converted to), the messages and the text domain. Once, on whichever
// thread first asks.
void set_up_texts() {
  static const bool done = [] {
    std::setlocale(LC_CTYPE, "");
    std::setlocale(LC_MESSAGES, "");
    bindtextdomain(text_domain, VOLPROBE_LOCALEDIR);
    textdomain(text_domain);
    return true;
  }();
  (void)done;
}

// Whether the environment gives `category` (named `variable`) the C locale
// or one alike in it (C.UTF-8), in which the program already is: LC_ALL,
// else the category's own variable, else LANG, the first that is set.
bool environment_keeps_c(const char* variable) {
  const char* name = nullptr;
  for (const char* v : {"LC_ALL", variable, "LANG"})
    if (const char* value = std::getenv(v); value != nullptr && *value != '\0') {
      name = value;
      break;
    }
  if (name == nullptr) return true;
  return std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0 ||
         std::strncmp(name, "C.", 2) == 0;
}

}  // namespace

void init_locale() {
  // Under the C locale or C.UTF-8 numbers read and print as they already do.
  if (!environment_keeps_c("LC_NUMERIC")) std::setlocale(LC_NUMERIC, "");
}

void set_up_patterns() {
  set_up_texts();
  static const bool done = std::setlocale(LC_COLLATE, "") != nullptr;
  (void)done;
}

const char* _(const char* msgid) {
  set_up_texts();
  return dcgettext(text_domain, msgid, LC_MESSAGES);
}

const char* error_text(int err) {
  set_up_texts();
  return std::strerror(err);
}

}  // namespace volprobe
