// SPDX-License-Identifier: GPL-3.0-or-later
// The number and performance-data formatting against snprintf: integers as
// "%ld", doubles as "%.<p>f", texts as "%s", a whole entry as the formats it
// stands for, and an escaped name as "\%03o" for each escaped byte.
#include <cinttypes>
#include <cstdarg>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "runtime/name_escape.h"
#include "runtime/number_text.h"
#include "runtime/perfdata.h"

using namespace volprobe;

namespace {

std::string printed(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string printed(const char* format, ...) {
  va_list args, again;
  va_start(args, format);
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  FUZZ_REQUIRE(n >= 0);
  std::vector<char> buf(static_cast<size_t>(n) + 1);
  std::vsnprintf(buf.data(), buf.size(), format, again);
  va_end(again);
  va_end(args);
  return std::string(buf.data(), static_cast<size_t>(n));
}

// The entry by its formats: "'%s'=%ld%s;" when the label holds an
// apostrophe, "=" or a space, "%s=%ld%s;" otherwise, then "%ld;" or ";"
// for warn and crit, "%ld" for min and ";%ld" for max, each when set.
std::string reference_perfdata(const std::string& label, int64_t value, const std::string& unit,
                               const bool (&set)[4], const int64_t (&levels)[4]) {
  const char* c_label = label.c_str();
  const bool quoted = std::strpbrk(c_label, "'= ") != nullptr;
  std::string out = printed(quoted ? "'%s'=%ld%s;" : "%s=%ld%s;", c_label,
                            static_cast<long>(value), unit.c_str());
  for (int i = 0; i < 2; ++i) out += set[i] ? printed("%ld;", static_cast<long>(levels[i])) : ";";
  if (set[2]) out += printed("%ld", static_cast<long>(levels[2]));
  if (set[3]) out += printed(";%ld", static_cast<long>(levels[3]));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::input_reader in(data, size);
  const auto integer = in.take<int64_t>();
  const auto real = in.take<double>();
  const int precision = in.take<uint8_t>() % 18;
  const auto flags = in.take<uint8_t>();
  int64_t levels[4];
  for (int64_t& l : levels) l = in.take<int64_t>();
  const bool set[4] = {(flags & 1) != 0, (flags & 2) != 0, (flags & 4) != 0, (flags & 8) != 0};
  const std::string_view texts = in.rest();
  const size_t split = texts.find('\x01');
  // Labels and units come from C strings: they hold no NUL.
  const std::string label(c_text(texts.substr(0, split)));
  const std::string unit(
      c_text(split == std::string_view::npos ? "" : texts.substr(split + 1, 8)));

  std::string out = "<";
  append_int(out, integer);
  FUZZ_REQUIRE(out == "<" + printed("%ld", static_cast<long>(integer)));

  out.clear();
  append_fixed(out, real, precision);
  FUZZ_REQUIRE(out == printed("%.*f", precision, real));

  out = "x";
  append_perfdata(out, label, integer, unit, set[0], levels[0], set[1], levels[1], set[2],
                  levels[2], set[3], levels[3]);
  FUZZ_REQUIRE(out == "x" + reference_perfdata(label, integer, unit, set, levels));

  std::string expected;
  for (const char* p = label.c_str(); *p; ++p) {
    const auto b = static_cast<unsigned char>(*p);
    const bool escape = (b >= 1 && b <= 31) || b == 127 || b == '|';
    expected += escape ? printed("\\%03o", b) : std::string(1, *p);
  }
  FUZZ_REQUIRE(escaped(label) == expected);
  return 0;
}
