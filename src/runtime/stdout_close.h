// SPDX-License-Identifier: GPL-3.0-or-later
// Output that did not reach the caller. A plugin's state is only worth
// something with its status line, so a run whose standard output could not
// be written or closed (a full disk, a reader that went away with SIGPIPE
// ignored, a descriptor the caller closed) ends UNKNOWN and says why on
// standard error.
#pragma once

#include <string>

namespace volprobe {

// Makes every exit() of this process (die, usage, the end of main, the
// alarm handler) first flush and close standard output; when that or an
// earlier write of it failed, the process ends UNKNOWN after printing
// write_error_line on standard error.
void check_stdout_at_exit();

// "volprobe: write error: <reason>\n" for error number `err`, or
// "volprobe: write error\n" when the reason is not known (0).
std::string write_error_line(int err);

}  // namespace volprobe
