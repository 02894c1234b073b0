// SPDX-License-Identifier: GPL-3.0-or-later
#include "check/check.h"

// Hands the arguments to the check, whose return value becomes the exit status.
int main(int argc, char** argv) { return volprobe::check_main(argc, argv); }
