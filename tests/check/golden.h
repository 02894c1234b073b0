// SPDX-License-Identifier: GPL-3.0-or-later
// The expected screens, kept as files in tests/fixtures/screens.
#pragma once

#include <string>
#include <utility>

#include "support/sandbox.h"

namespace volprobe::test {

inline std::string fixture_text(const std::string& name) { return read_fixture("screens/" + name); }

// The synopsis printed by print_usage.
inline std::string synopsis() { return fixture_text("usage.txt"); }

// The help screen, its "@VERSION@" marks filled with the package version and
// "@DOCDIR@" with the documentation directory the build installs to.
inline std::string help_screen() {
  std::string text = fixture_text("help.txt");
  for (auto [mark, value] : {std::pair<std::string, std::string>{"@VERSION@", VOLPROBE_VERSION},
                             {"@DOCDIR@", VOLPROBE_DOCDIR}})
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at))
      text.replace(at, mark.size(), value);
  return text;
}

}  // namespace volprobe::test
