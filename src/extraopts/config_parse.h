// Pure pieces of the configuration reader: the section reader over text and
// the split of a "[section][@file]" locator.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "extraopts/extraopts.h"

namespace volprobe {

// Why a section could not be read.
enum class section_error {
  none,               // options were read
  config_file_error,  // text before the first header, or a bad line
  invalid_section,    // the section is absent or holds no option line
};

// The option texts of a section, or the reason there are none.
struct section_result {
  option_list options;
  section_error error = section_error::none;
};

// Reads the lines of every occurrence of section `wanted` in the ini text
// into option texts ("-k[=value]" or "--key[=value]"), in file order.
section_result read_section(std::string_view text, std::string_view wanted);

// The option text of one "key = value" line of the wanted section, or
// nullopt when the line starts with "=" or has no "=".
std::optional<std::string> option_text(std::string_view line);

// A locator split into its section and its file (nullopt: search for one).
struct locator_parts {
  std::string section;
  std::optional<std::string> file;
};

// Splits `locator` (may be null) at its first "@"; an absent or empty
// section part gives `default_section`.
locator_parts split_locator(const char* locator, std::string_view default_section);

}  // namespace volprobe
