// One performance-data entry: label=VALUEunit;WARN;CRIT;MIN;MAX.
#include "runtime/perfdata.h"

#include "runtime/runtime.h"

namespace volprobe {

std::string perfdata(std::string_view label, int64_t value, std::string_view unit,
                     bool warn_set, int64_t warn, bool crit_set, int64_t crit,
                     bool min_set, int64_t min, bool max_set, int64_t max) {
  const bool quoted = label.find_first_of("'= ") != std::string_view::npos;
  std::string out = xasprintf(quoted ? "'%.*s'=%ld%.*s;" : "%.*s=%ld%.*s;",
                              static_cast<int>(label.size()), label.data(),
                              static_cast<long>(value), static_cast<int>(unit.size()),
                              unit.data());
  if (warn_set) xappendf(out, "%ld;", static_cast<long>(warn));
  else out += ';';
  if (crit_set) xappendf(out, "%ld;", static_cast<long>(crit));
  else out += ';';
  if (min_set) xappendf(out, "%ld", static_cast<long>(min));
  if (max_set) xappendf(out, ";%ld", static_cast<long>(max));
  return out;
}

}  // namespace volprobe
