// SPDX-License-Identifier: GPL-3.0-or-later
// Usage-error exits.
#include "runtime/usage.h"

#include <cstdio>
#include <cstdlib>

#include "runtime/runtime.h"

namespace volprobe {

namespace {

// Both usage exits print their message on standard output, then share one ending that prints the
// synopsis, flushes and exits UNKNOWN.
const char* program_name = "volprobe";
void (*synopsis_printer)() = nullptr;

[[noreturn]] void synopsis_and_exit() {
  // Null until set_usage_program installs a printer; an error before that shows its message alone.
  if (synopsis_printer) synopsis_printer();
  std::fflush(stdout);
  std::exit(STATE_UNKNOWN);
}

}  // namespace

void set_usage_program(const char* name, void (*print_synopsis)()) {
  program_name = name;
  synopsis_printer = print_synopsis;
}

void usage(const char* message) {
  std::printf("%s\n", message);
  synopsis_and_exit();
}

void usage4(const char* message) {
  std::printf("%s: %s\n", program_name, message);
  synopsis_and_exit();
}

}  // namespace volprobe
