// SPDX-License-Identifier: GPL-3.0-or-later
// The message catalogue of the text domain.
#include "runtime/i18n.h"

#include <libintl.h>

#include <clocale>

namespace volprobe {

void init_locale() {
  std::setlocale(LC_ALL, "");
  bindtextdomain(text_domain, VOLPROBE_LOCALEDIR);
  textdomain(text_domain);
}

const char* _(const char* msgid) { return dcgettext(text_domain, msgid, LC_MESSAGES); }

}  // namespace volprobe
