// SPDX-License-Identifier: GPL-3.0-or-later
// The expected screens, kept as files in tests/fixtures/screens.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace volprobe::testing {

inline std::string fixture_text(const std::string& name) {
  std::ifstream in(std::string(VOLPROBE_FIXTURE_DIR "/screens/") + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The synopsis printed by print_usage.
inline std::string synopsis() { return fixture_text("usage.txt"); }

// The help screen, its "@VERSION@" marks filled with the package version.
inline std::string help_screen() {
  std::string text = fixture_text("help.txt");
  const std::string mark = "@VERSION@";
  for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at))
    text.replace(at, mark.size(), VOLPROBE_VERSION);
  return text;
}

}  // namespace volprobe::testing
