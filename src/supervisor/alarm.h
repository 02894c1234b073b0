// SPDX-License-Identifier: GPL-3.0-or-later
// The run's own alarm, armed with the timeout settings in force (see
// supervisor.h): its handler writes the timeout line, or leaves it to the
// supervisor, and ends the run with the timeout state.
#pragma once

namespace volprobe::supervisor {

// Bounds the rest of the run by the interval of the settings in force,
// counted from the start of the run: the one place that arms the timeout.
// Ends the run UNKNOWN with "Cannot catch SIGALRM" when the handler cannot
// be installed.
void arm_timeout();

}  // namespace volprobe::supervisor
