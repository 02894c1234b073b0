// SPDX-License-Identifier: GPL-3.0-or-later
// The disk check: its options and the entry point of the run.
#pragma once

#include <string>
#include <vector>

#include "check/command_line.h"
#include "check/report_format.h"
#include "selection/selection.h"

namespace volprobe {

inline constexpr const char* progname = "volprobe";
inline constexpr const char* package_name = "mervik-plugins";

// The program's options: what selects (the rules and the path list they
// build) and what reports. Filled by option processing and the completion
// of the list, read-only afterwards; each part of the run reads its half.
struct check_options : selection_rules, report_format {};

// The command line of `args` (the program name first); ends the run on a
// usage error, and after printing the help or the version.
command_line read_command_line(const std::vector<std::string>& args);

// Runs the whole check; returns the exit status (the run's state).
int check_main(int argc, char** argv);

}  // namespace volprobe
