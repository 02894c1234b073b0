// The section reader: a three-state scan over the bytes of an ini text.
#include "extraopts/config_parse.h"

#include <cctype>
#include <cstring>

namespace volprobe {
namespace {

enum class parser_state { before_any_section, in_other_section, in_wanted_section };

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// A cursor over the text; all moves stop at its end.
struct cursor {
  std::string_view text;
  size_t pos = 0;

  bool at_end() const { return pos >= text.size(); }
  char peek() const { return text[pos]; }
  void skip_space() {
    while (!at_end() && is_space(peek())) ++pos;
  }
  // Moves past the next newline (or to the end).
  void skip_line() {
    size_t nl = text.find('\n', pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
  }
  // The text up to the next newline, moving past that newline.
  std::string_view take_line() {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(pos, end - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    return line;
  }
};

std::string_view trim_end(std::string_view s) {
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  return trim_end(s);
}

// Reads a header after its "[": true when it names `wanted`. Leaves the
// cursor after the "]" of a wanted header, or past the line of another.
bool read_header(cursor& in, std::string_view wanted) {
  in.skip_space();
  for (char w : wanted) {
    // Byte for byte, so names outside ASCII match their header too.
    if (in.at_end() || in.peek() != w) {
      in.skip_line();
      return false;
    }
    ++in.pos;
  }
  in.skip_space();
  if (!in.at_end() && in.peek() == ']') {
    ++in.pos;
    return true;
  }
  in.skip_line();
  return false;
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

section_result read_section(std::string_view text, std::string_view wanted) {
  section_result result;
  parser_state state = parser_state::before_any_section;
  cursor in{text};
  for (;;) {
    in.skip_space();
    if (in.at_end()) break;
    char c = in.peek();
    if (c == ';' || c == '#') {
      in.skip_line();
    } else if (c == '[') {
      ++in.pos;
      state = read_header(in, wanted) ? parser_state::in_wanted_section
                                      : parser_state::in_other_section;
    } else if (state == parser_state::before_any_section) {
      return {{}, section_error::config_file_error};
    } else if (state == parser_state::in_other_section) {
      in.skip_line();
    } else {
      std::optional<std::string> option = option_text(in.take_line());
      if (!option) return {{}, section_error::config_file_error};
      result.options.push_back(std::move(*option));
    }
  }
  if (result.options.empty()) result.error = section_error::invalid_section;
  return result;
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
