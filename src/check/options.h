// SPDX-License-Identifier: GPL-3.0-or-later
// Option processing: the argument vector becomes the options, and the
// selecting options become the path list through selection.
#pragma once

#include <getopt.h>

#include <span>
#include <string_view>

#include "check/check.h"
#include "selection/mount_inventory.h"
#include "supervisor/supervisor.h"

namespace volprobe {

// Fills `o` from the argument vector, selecting from `mounts`; -1 when
// there is no argument beyond the program name, else 1. Every other failure
// ends the run.
int process_arguments(check_options& o, mount_inventory& mounts, int argc, char** argv);

// The timeout settings the options of the argument vector leave (`from`
// where it sets none), read with the table process_arguments reads by: a -t
// or --query-timeout value that it refuses is left out. Prints nothing and
// ends nothing; leaves argv as it is. process_arguments gives them to the
// supervisor before it probes anything, so that the probes made before the
// alarm is armed are bounded as the run will be.
supervisor::timeout_settings command_line_timeouts(int argc, char** argv,
                                                   supervisor::timeout_settings from = {});

// The option table getopt reads by: every long option (without the closing
// null entry) and the short option letters, with ':' after those that take
// an argument.
std::span<const option> long_option_table();
std::string_view short_option_letters();

}  // namespace volprobe
