// SPDX-License-Identifier: GPL-3.0-or-later
// The range parser on any text: a range it accepts is ordered, alerts on
// the side it names, and judges a value as a thresholds record holding it
// as its warning range does.
#include <cmath>
#include <limits>
#include <optional>

#include "fuzz/fuzz_check.h"
#include "runtime/runtime.h"

using namespace volprobe;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::optional<range> r = parse_range_string(text);

  if (!r) return 0;
  const thresholds t{r, std::nullopt, text, std::nullopt};

  if (!r->start_unbounded && !r->end_unbounded) FUZZ_REQUIRE(r->end >= r->start);
  const double inf = std::numeric_limits<double>::infinity();
  const double probes[] = {-inf, -1e300, -1, 0, 0.5, 1, 1e300, inf, r->start, r->end,
                           std::nextafter(r->start, -inf), std::nextafter(r->end, inf)};
  for (double v : probes) {
    // Bounds inclusive; a comparison with NaN fails, so NaN is inside nothing.
    const bool inside =
        (r->start_unbounded || v >= r->start) && (r->end_unbounded || v <= r->end);
    const int alerts = check_range(v, *r);
    FUZZ_REQUIRE(alerts == (inside == r->alert_inside ? 1 : 0));
    FUZZ_REQUIRE(get_status(v, t) == (alerts ? STATE_WARNING : STATE_OK));
  }
  return 0;
}
