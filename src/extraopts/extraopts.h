// SPDX-License-Identifier: GPL-3.0-or-later
// Option defaults from configuration files: finding an ini file, reading one
// section into option texts, and splicing them into the argument vector.
#pragma once

#include <string>
#include <vector>

namespace volprobe {

// Option texts read from one configuration section, in file order.
using option_list = std::vector<std::string>;

// The option texts of the section that `locator` ("[section][@file]", may be
// null) names, `default_section` when it names none. Never empty: every
// failure ends the run UNKNOWN.
option_list section_options(const char* locator, const char* default_section);

// Replaces every --extra-opts argument of the vector by the option texts of
// its section, placed right after the program name: "--key=value" and "-k"
// as one argument each, "-k=value" as two ("-k", "value"), as they would be
// typed. Returns `argv` itself when there is none; otherwise a new vector
// that lives until the process ends. `argc` is updated.
char** splice_extra_opts(int& argc, char** argv, const char* default_section);

}  // namespace volprobe
