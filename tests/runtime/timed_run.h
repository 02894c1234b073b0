// Running a program the way a monitoring host does: reading its standard
// output and error to end-of-file, with a deadline, and timing both the
// end-of-file and the exit.
#pragma once

#include <string>
#include <vector>

namespace volprobe::testing {

struct timed_result {
  std::string out;              // standard output (both streams when merged)
  std::string err;              // standard error, unless merged
  bool eof = false;             // both pipes reached end-of-file in time
  double eof_seconds = 0;       // from start to the last end-of-file
  bool exited = false;          // the process ended in time
  int status = 0;               // its wait status
  double exit_seconds = 0;      // from start to the exit
};

// Runs `argv` (argv[0] is the path) with its standard input /dev/null;
// `merged` sends standard error into the standard output pipe (2>&1).
// Gives up after `limit_seconds`, killing the process if it still runs.
timed_result run_timed(const std::vector<std::string>& argv, bool merged,
                       double limit_seconds);

// Runs `argv` with a standard output whose reader is gone from the start
// (a caller that stopped reading), with SIGPIPE ignored or not; returns the
// wait status.
int run_with_reader_gone(const std::vector<std::string>& argv, bool ignore_sigpipe);

// The exit code of a result, or -1 when it did not exit normally.
int exit_code(const timed_result& r);

}  // namespace volprobe::testing
