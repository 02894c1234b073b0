// SPDX-License-Identifier: GPL-3.0-or-later
// splice_extra_opts: splices the options of --extra-opts sections into argv.
#include "extraopts/extra_opts.h"

#include <cstring>
#include <deque>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "extraopts/extraopts.h"
#include "runtime/i18n.h"
#include "runtime/runtime.h"

namespace volprobe {
namespace {

constexpr std::string_view extra_opts_prefix = "--extra-opts=";

// One expanded vector: its collected texts and the pointer array.
struct expanded_argv {
  option_list texts;
  std::vector<char*> argv;
};

// The expanded vectors live until the process ends and are never released.
std::deque<expanded_argv>& expansions() {
  static auto* all = new std::deque<expanded_argv>;
  return *all;
}

// Removes `count` arguments at `at`, moving the null terminator along.
void remove_args(int& argc, char** argv, int at, int count) {
  std::memmove(argv + at, argv + at + count,
               sizeof(char*) * static_cast<size_t>(argc - at - count + 1));
  argc -= count;
}

// Scans argv, removing each occurrence and collecting its section's texts;
// true when there was at least one.
bool collect(int& argc, char** argv, const char* default_section, option_list& texts) {
  bool found = false;
  for (int i = 1; i < argc;) {
    std::string_view arg(argv[i]);
    const char* locator = nullptr;
    int removed = 0;
    if (arg.starts_with(extra_opts_prefix)) {
      locator = argv[i] + extra_opts_prefix.size();
      removed = 1;
    } else if (arg == "--extra-opts") {
      bool has_value = i + 1 < argc && !looks_like_option(argv[i + 1]);
      locator = has_value ? argv[i + 1] : nullptr;
      removed = has_value ? 2 : 1;
    } else {
      ++i;
      continue;
    }
    remove_args(argc, argv, i, removed);
    option_list more = section_options(locator, default_section);
    for (std::string& text : more) texts.push_back(std::move(text));
    found = true;
  }
  return found;
}

// Whether `text` is the option text of a one-letter key with a value
// ("-k=value"), which stands for two arguments, the option and its value.
bool is_letter_with_value(const std::string& text) {
  return text.size() >= 3 && text[0] == '-' && text[1] != '-' && text[2] == '=';
}

char** build(int& argc, char** argv, option_list&& texts) {
  expanded_argv& out = expansions().emplace_back();
  out.texts = std::move(texts);
  size_t arguments = out.texts.size();
  for (const std::string& text : out.texts) arguments += is_letter_with_value(text) ? 1 : 0;
  out.argv.reserve(1 + arguments + static_cast<size_t>(argc));
  out.argv.push_back(argv[0]);
  for (std::string& text : out.texts) {
    out.argv.push_back(text.data());
    if (!is_letter_with_value(text)) continue;
    // "-k=value" becomes "-k" and "value" in place, as they would be typed.
    text[2] = '\0';
    out.argv.push_back(text.data() + 3);
  }
  for (int i = 1; i < argc; ++i) out.argv.push_back(argv[i]);
  argc = static_cast<int>(out.argv.size());
  out.argv.push_back(nullptr);
  return out.argv.data();
}

}  // namespace

bool looks_like_option(const char* text) {
  if (text == nullptr) return false;
  const size_t dashes = std::strspn(text, "-");
  return dashes == 1 || dashes == 2;
}

char** splice_extra_opts(int& argc, char** argv, const char* default_section) {
  if (argc <= 1) return argv;
  try {
    option_list texts;
    if (!collect(argc, argv, default_section, texts)) return argv;
    return build(argc, argv, std::move(texts));
  } catch (const std::bad_alloc&) {
    die(STATE_UNKNOWN, "%s", _("malloc() failed!\n"));
  }
}

}  // namespace volprobe
