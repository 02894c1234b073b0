// SPDX-License-Identifier: GPL-3.0-or-later
// Plain sets of names: devices, filesystem types, mount points.
#include "selection/selection.h"

namespace volprobe {

std::vector<std::string> name_list::names() const {
  return {names_.rbegin(), names_.rend()};
}

}  // namespace volprobe
