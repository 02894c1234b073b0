// SPDX-License-Identifier: GPL-3.0-or-later
// The section reader: a three-state scan over the bytes of an ini text,
// fed in pieces as they arrive.
#include "extraopts/config_parse.h"

#include <cctype>
#include <cstring>

namespace volprobe {
namespace {

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string_view trim_end(std::string_view s) {
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  return trim_end(s);
}

}  // namespace

std::optional<std::string> option_text(std::string_view line) {
  if (line.empty() || line.front() == '=') return std::nullopt;
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  std::string_view key = trim_end(line.substr(0, eq));
  std::string_view value = trim(line.substr(eq + 1));
  std::string text = key.size() == 1 ? "-" : "--";
  text += key;
  if (!value.empty()) {
    text += '=';
    text += value;
  }
  return text;
}

section_reader::section_reader(std::string_view wanted, section_limits limits)
    : wanted_(wanted), limits_(limits) {}

section_error section_reader::feed(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size() && scan_ != scan::failed; ++i) {
    if (scan_ == scan::line) {
      // The bulk of a long line goes in at once.
      size_t nl = bytes.find('\n', i);
      size_t end = nl == std::string_view::npos ? bytes.size() : nl;
      if (!take_line_bytes(end - i)) break;
      line_.append(bytes.substr(i, end - i));
      i = end;
      if (i == bytes.size()) break;
    }
    if (!step(bytes[i])) fail(section_error::config_file_error);
  }
  return failure_;
}

section_result section_reader::finish() {
  if (scan_ == scan::line && !end_line()) fail(section_error::config_file_error);
  if (scan_ == scan::failed) return {{}, failure_};
  section_result result{std::move(options_), section_error::none};
  if (result.options.empty()) result.error = section_error::invalid_section;
  return result;
}

// After "[" and its white space, or after a matched character: the header
// ends its name once all of the wanted name has matched.
void section_reader::header_name_next() {
  scan_ = matched_ == wanted_.size() ? scan::header_trail : scan::header_name;
}

// Ends the reading with `error` (the first one stays); returns false.
bool section_reader::fail(section_error error) {
  if (scan_ != scan::failed) failure_ = error;
  scan_ = scan::failed;
  return false;
}

// Counts `n` more bytes of option lines; false, having failed, when that
// passes the bound.
bool section_reader::take_line_bytes(size_t n) {
  if (n > limits_.max_option_bytes - option_bytes_) return fail(section_error::options_too_long);
  option_bytes_ += n;
  return true;
}

// The wanted section's line is complete: false when it holds no "=" or is
// one option too many (then failed).
bool section_reader::end_line() {
  std::optional<std::string> option = option_text(line_);
  line_.clear();
  if (!option) return false;
  if (options_.size() >= limits_.max_options) return fail(section_error::too_many_options);
  options_.push_back(std::move(*option));
  scan_ = scan::item;
  return true;
}

// Reads one byte; false when it ends the reading with an error.
bool section_reader::step(char c) {
  switch (scan_) {
    case scan::item:
      if (is_space(c)) return true;
      if (c == ';' || c == '#') {
        scan_ = scan::rest_of_line;
      } else if (c == '[') {
        scan_ = scan::header_lead;
      } else if (state_ == parser_state::before_any_section) {
        return false;  // text before the first header
      } else if (state_ == parser_state::in_other_section) {
        scan_ = scan::rest_of_line;
      } else {
        if (c == '=') return false;  // a line of the wanted section without a key
        if (!take_line_bytes(1)) return false;
        line_.assign(1, c);
        scan_ = scan::line;
      }
      return true;
    case scan::rest_of_line:
      if (c == '\n') scan_ = scan::item;
      return true;
    case scan::header_lead:
      if (is_space(c)) return true;
      matched_ = 0;
      header_name_next();
      return step(c);
    case scan::header_name:
      // Byte for byte, so names outside ASCII match their header too.
      if (c == wanted_[matched_]) {
        ++matched_;
        header_name_next();
        return true;
      }
      state_ = parser_state::in_other_section;
      scan_ = scan::rest_of_line;
      return step(c);  // the differing character may end the line
    case scan::header_trail:
      if (is_space(c)) return true;
      state_ = c == ']' ? parser_state::in_wanted_section : parser_state::in_other_section;
      scan_ = c == ']' ? scan::item : scan::rest_of_line;
      return true;
    case scan::line:
      if (c == '\n') return end_line();
      if (!take_line_bytes(1)) return false;
      line_ += c;
      return true;
    case scan::failed:
      break;
  }
  return false;
}

section_result read_section(std::string_view text, std::string_view wanted,
                            section_limits limits) {
  section_reader reader(wanted, limits);
  reader.feed(text);
  return reader.finish();
}

locator_parts split_locator(const char* locator, std::string_view default_section) {
  locator_parts parts{std::string(default_section), std::nullopt};
  if (locator == nullptr) return parts;
  std::string_view text(locator);
  size_t at = text.find('@');
  std::string_view section = text.substr(0, at);
  if (!section.empty()) parts.section = section;
  if (at != std::string_view::npos) parts.file = std::string(text.substr(at + 1));
  return parts;
}

}  // namespace volprobe
