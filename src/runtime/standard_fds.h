// SPDX-License-Identifier: GPL-3.0-or-later
// The standard descriptors a caller left closed. Whatever the run opens
// later (the watched mount table, a pipe, a configuration file) would land
// on the lowest free number and be taken for standard input or output, so
// the gaps are filled with /dev/null before anything else is opened.
#pragma once

namespace volprobe {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed (read
// only for 0, write only for 1 and 2). Called first thing in the run.
void fill_closed_standard_fds();

// True when descriptor 0 was closed when fill_closed_standard_fds ran: then
// standard input cannot be read, whatever now stands on descriptor 0.
bool standard_input_was_closed();

// True when descriptor 1 was closed when fill_closed_standard_fds ran and
// still stands for the caller's standard output: the output goes nowhere,
// which ends the run as a failed write does.
bool standard_output_was_closed();

// Descriptor 1 no longer stands for the caller's standard output (the run
// writes into its supervisor's pipe, and the supervisor answers for it).
void standard_output_replaced();

// Moves `fd` above the standard three (close-on-exec), so that a caller who
// closed one of them does not find the descriptor in its place; `fd` itself
// is closed when it is moved. False, with `fd` -1, when it cannot be moved.
bool raise_above_standard_fds(int& fd);

}  // namespace volprobe
