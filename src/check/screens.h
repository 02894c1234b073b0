// SPDX-License-Identifier: GPL-3.0-or-later
// The texts the program prints about itself: synopsis, help and version.
#pragma once

namespace volprobe {

// The four synopsis lines.
void print_usage();
// The full help screen.
void print_help();
// "<command> v<revision> (mervik-plugins <version>)\n".
void print_revision(const char* command, const char* revision);

}  // namespace volprobe
