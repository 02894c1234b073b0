// SPDX-License-Identifier: GPL-3.0-or-later
// The option test of the --extra-opts scan.
#pragma once

namespace volprobe {

// Whether `text` is present and begins with exactly one or two "-".
bool looks_like_option(const char* text);

}  // namespace volprobe
