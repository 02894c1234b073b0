#include "check/check.h"

namespace volprobe {

int check_main(int, char**) { return STATE_UNKNOWN; }

}  // namespace volprobe
