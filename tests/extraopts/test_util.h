// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers of the extraopts tests: files in the temporary trees.
#pragma once

#include <fstream>
#include <string>

#include "support/temp_dir.h"

namespace volprobe::test {

inline void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

}  // namespace volprobe::test
