// SPDX-License-Identifier: GPL-3.0-or-later
// The message catalogue of the text domain.
#include "runtime/i18n.h"

#include <libintl.h>

#include <clocale>
#include <initializer_list>

namespace volprobe {

void init_locale() {
  // Only the categories the program uses: loading the others is a good
  // part of a short run.
  for (int category : {LC_CTYPE, LC_COLLATE, LC_NUMERIC, LC_MESSAGES}) std::setlocale(category, "");
  bindtextdomain(text_domain, VOLPROBE_LOCALEDIR);
  textdomain(text_domain);
}

const char* _(const char* msgid) { return dcgettext(text_domain, msgid, LC_MESSAGES); }

}  // namespace volprobe
