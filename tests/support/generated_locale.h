// SPDX-License-Identifier: GPL-3.0-or-later
// A locale compiled for one test into a private directory (through LOCPATH),
// so that numeric conventions can be tested without changing the system.
#pragma once

#include <clocale>
#include <cstdlib>
#include <string>

#include "support/temp_dir.h"

namespace volprobe::test {

class generated_locale {
 public:
  // Compiles the locale source `source` (a name under /usr/share/i18n/locales
  // or a file path) with charmap UTF-8 as `name` and selects it for
  // LC_NUMERIC; skip_reason() tells why when that is not possible.
  generated_locale(const std::string& name, const std::string& source) {
    if (!dir_.error().empty()) {
      reason_ = "cannot create a directory for the locale: " + dir_.error();
      return;
    }
    // localedef reports missing categories of a partial source by its exit
    // status, so success is judged by setlocale below.
    std::string command =
        "localedef -c -i '" + source + "' -f UTF-8 '" + (dir_ / name) + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) == -1) {
      reason_ = "cannot run localedef";
      return;
    }
    setenv("LOCPATH", dir_.path().c_str(), 1);
    if (!std::setlocale(LC_NUMERIC, name.c_str()))
      reason_ = "locale " + name + " cannot be built here (localedef or its source " + source +
                " is missing; package locales)";
  }

  ~generated_locale() {
    std::setlocale(LC_NUMERIC, "C");
    unsetenv("LOCPATH");
  }

  generated_locale(const generated_locale&) = delete;
  generated_locale& operator=(const generated_locale&) = delete;

  // Empty when the locale is selected.
  const std::string& skip_reason() const { return reason_; }

 private:
  temp_dir dir_{"volprobe-locale"};
  std::string reason_;
};

}  // namespace volprobe::test
