// SPDX-License-Identifier: GPL-3.0-or-later
// Pure pieces of the configuration reader: the section reader over a byte
// stream (or a whole text) and the split of a "[section][@file]" locator.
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
  too_many_options,   // the section holds more options than its bound
  options_too_long,   // the section's option lines hold more bytes than their bound
};

// What one read takes from the wanted section at most: far above any real
// file, so that only an endless or runaway input reaches them, and small
// enough that memory stays small.
struct section_limits {
  // Bytes of the wanted section's option lines, newlines not counted.
  size_t max_option_bytes = 4 * 1024 * 1024;
  // Options of the wanted section.
  size_t max_options = 100'000;
};

// The option texts of a section, or the reason there are none.
struct section_result {
  option_list options;
  section_error error = section_error::none;
};

// Reads the lines of every occurrence of section `wanted` in an ini text fed
// in pieces of any size into option texts ("-k[=value]" or "--key[=value]"),
// in file order. Besides the options it holds only the line being read.
class section_reader {
 public:
  // A reader at the start of the input, looking for section `wanted`.
  explicit section_reader(std::string_view wanted, section_limits limits = {});

  // Reads the next bytes; the error as soon as the bytes seen so far decide
  // one (config_file_error, or a passed bound; the same for every later
  // call), otherwise none.
  section_error feed(std::string_view bytes);

  // Ends the input (once): the options, or the error.
  section_result finish();

 private:
  // Where the scan stands between two bytes.
  enum class scan { item, rest_of_line, header_lead, header_name, header_trail, line, failed };
  enum class parser_state { before_any_section, in_other_section, in_wanted_section };

  bool step(char c);
  void header_name_next();
  bool end_line();
  bool take_line_bytes(size_t n);
  bool fail(section_error error);

  std::string wanted_;
  section_limits limits_;
  section_error failure_ = section_error::none;  // why scan_ is failed
  size_t option_bytes_ = 0;                      // bytes of option lines read so far
  scan scan_ = scan::item;
  parser_state state_ = parser_state::before_any_section;
  size_t matched_ = 0;  // characters of the wanted name matched in a header
  std::string line_;    // the wanted section's line being read
  option_list options_;
};

// Reads the lines of every occurrence of section `wanted` in the ini text
// into option texts, as section_reader does with the whole text at once.
section_result read_section(std::string_view text, std::string_view wanted,
                            section_limits limits = {});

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
