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
#include <string_view>

#include "runtime/runtime.h"

namespace volprobe {

namespace {

// The categories of text: the character set (which the catalogue's texts
// are converted to), the messages and the text domain. Once, on whichever
// thread first asks; true when the environment's locale of the messages
// could be set (it is generated on this machine).
bool set_up_texts() {
  static const bool messages_set = [] {
    std::setlocale(LC_CTYPE, "");
    const bool set = std::setlocale(LC_MESSAGES, "") != nullptr;
    bindtextdomain(text_domain, VOLPROBE_LOCALEDIR);
    textdomain(text_domain);
    return set;
  }();
  return messages_set;
}

// The value of the first of `variables` that is set and not empty; "" when
// none is.
std::string_view first_set(std::initializer_list<const char*> variables) {
  for (const char* v : variables)
    if (const char* value = std::getenv(v); value != nullptr && *value != '\0') return value;
  return {};
}

// Whether a locale name is none, the C locale or one alike in it (C.UTF-8).
bool names_c(std::string_view name) {
  return name.empty() || name == "C" || name == "POSIX" || name.starts_with("C.");
}

// Whether a locale or language name leaves the messages as they are
// written: the C locale and the like, or English.
bool names_c_or_english(std::string_view name) { return names_c(name) || name.starts_with("en"); }

// Whether the environment gives `category` (named `variable`) the C locale
// or one alike in it (C.UTF-8), in which the program already is: LC_ALL,
// else the category's own variable, else LANG, the first that is set.
bool environment_keeps_c(const char* variable) {
  return names_c(first_set({"LC_ALL", variable, "LANG"}));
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

std::string untranslated_messages_note() {
  const std::string locale(first_set({"LC_ALL", "LC_MESSAGES", "LANG"}));
  const std::string_view languages = first_set({"LANGUAGE"});
  const std::string language(languages.substr(0, languages.find(':')));
  if (names_c_or_english(language.empty() ? locale : language)) return {};
  const bool locale_set = set_up_texts();
  // The note's own text is in every catalogue: when it is translated, the
  // messages are.
  const char* const missing =
      N_("volprobe: no message catalogue for %s in %s; messages stay in English\n");
  if (dcgettext(text_domain, missing, LC_MESSAGES) != missing) return {};
  if (!locale_set)
    return xasprintf(_("volprobe: the locale %s is not available (is it generated? see "
                       "locale -a); messages stay in English\n"),
                     locale.c_str());
  const char* set = std::setlocale(LC_MESSAGES, nullptr);
  if (set == nullptr || std::strcmp(set, "C") == 0 || std::strcmp(set, "POSIX") == 0)
    return xasprintf(_("volprobe: LANGUAGE=%s takes effect only with a locale other than C "
                       "(set LANG to one that locale -a lists); messages stay in English\n"),
                     language.c_str());
  return xasprintf(_(missing), language.empty() ? locale.c_str() : language.c_str(),
                   VOLPROBE_LOCALEDIR);
}

const char* error_text(int err) {
  set_up_texts();
  return std::strerror(err);
}

}  // namespace volprobe
