// An untranslated message lookup for test programs that link no catalogue
// code; weak, so the library's own lookup wins whenever it is linked in.
#include "runtime/i18n.h"

namespace volprobe {

__attribute__((weak)) const char* _(const char* msgid) { return msgid; }

}  // namespace volprobe
