// SPDX-License-Identifier: GPL-3.0-or-later
// Usage-error exits; the program installs its name and synopsis.
#pragma once

namespace volprobe {

// Installs the program name and the synopsis printer that usage() and
// usage4() use.
void set_usage_program(const char* name, void (*print_synopsis)());

// Prints `message`, a line break and the synopsis; exits UNKNOWN.
[[noreturn]] void usage(const char* message);

// Prints "NAME: message\n" and the synopsis; exits UNKNOWN.
[[noreturn]] void usage4(const char* message);

}  // namespace volprobe
