// SPDX-License-Identifier: GPL-3.0-or-later
// The threshold reader on any text, for every option and either decimal
// point: it accepts a text or refuses it with the message that names it;
// what it accepts is kept as typed ("@" in front where the option alerts
// from 0 up), and a percentage lies from 0 to 100.
#include <string>
#include <variant>

#include "fuzz/fuzz_check.h"
#include "selection/thresholds.h"

using namespace volprobe;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  using enum threshold_option;
  for (threshold_option option :
       {warning, critical, inode_warning, inode_critical, used_warning, used_critical}) {
    for (const char* point : {".", ","}) {
      std::variant<threshold_reading, std::string> read = read_threshold(option, text, point);
      if (const std::string* message = std::get_if<std::string>(&read)) {
        FUZZ_REQUIRE(message->starts_with("Invalid "));
        continue;
      }
      const threshold_reading& r = std::get<threshold_reading>(read);
      const bool inside = option != used_warning && option != used_critical;
      FUZZ_REQUIRE(r.value.text == (inside && !text.starts_with('@') ? "@" + text : text));
      if (!r.value.parsed) continue;
      const range& g = *r.value.parsed;
      FUZZ_REQUIRE(g.start_unbounded || g.end_unbounded || g.end >= g.start);
      FUZZ_REQUIRE(g.start_unbounded || g.start >= 0);
      FUZZ_REQUIRE(g.end_unbounded || g.end >= 0);
      if (r.kind != threshold_kind::freespace_units) {
        FUZZ_REQUIRE(!r.value.in_bytes);
        FUZZ_REQUIRE((g.start_unbounded || g.start <= 100) && (g.end_unbounded || g.end <= 100));
      }
    }
  }
  return 0;
}
