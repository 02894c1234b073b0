// SPDX-License-Identifier: GPL-3.0-or-later
// The option test of the --extra-opts scan.
#pragma once

namespace volprobe {

// 1 when `text` is present and begins with exactly one or two "-", else 0.
int is_option2(const char* text);

}  // namespace volprobe
