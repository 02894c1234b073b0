// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/expected.h"

#include <sys/statvfs.h>

#include <cmath>
#include <cstdio>

namespace volprobe::test {

// The uneven blanks, as in "[-g group ]", are part of the expected text.
const char* const synopsis =
    "Usage:\n"
    " volprobe -w limit -c limit [-W limit] [-K limit] {-p path | -x device}\n"
    "[-C] [-E] [-e] [-f] [-g group ] [-H] [-k] [-l] [-M] [-m] [-R path ] [-r path ]\n"
    "[-t timeout] [-u unit] [-v] [-X type] [-N type] [-n] [--combined-thresholds ]\n";

std::optional<fs_stats> query_fs(const std::string& path) {
  struct statvfs v {};
  if (statvfs(path.c_str(), &v) != 0) return std::nullopt;
  fs_stats s;
  // With a size of 0 every unit figure computed in figures_of would be 0.
  s.frsize = v.f_frsize != 0 ? v.f_frsize : v.f_bsize;
  s.blocks = v.f_blocks;
  s.bfree = v.f_bfree;
  s.bavail = v.f_bavail;
  s.files = v.f_files;
  s.ffree = v.f_ffree;
  return s;
}

double calculate_percent(uint64_t value, uint64_t total) {
  if (total == 0) return -1;
  // The bound is the largest uint64_t divided by 10000, so value * 10000 cannot wrap. The
  // remainder test rounds up: 1 of 3 gives 3333 + 1, that is 33.34.
  if (value <= 1844674407370955ULL) {
    uint64_t q = value * 10000 / total + (value * 10000 % total != 0 ? 1 : 0);
    return static_cast<double>(q) / 100;
  }
  // Larger values go through floating point, which cannot wrap but may lose the lowest digits.
  double q = static_cast<double>(value) * 10000 / static_cast<double>(total);
  return std::ceil(q) / 100;
}

namespace {

// The used share is taken of used + available blocks, not of total_blocks, so reserved blocks do
// not count: 60 used and 20 available give 75% used and 25% free even when the total is 100. A
// total of 0 gives -1 used and therefore 101 free, so the used figure is the one to test for "no
// inodes".
void set_percentages(disk_figures& f) {
  f.used_pct = calculate_percent(f.used_blocks, f.used_blocks + f.available_blocks);
  f.free_pct = 100 - f.used_pct;
  f.used_inodes_pct = calculate_percent(f.total_inodes - f.free_inodes, f.total_inodes);
  f.free_inodes_pct = 100 - f.used_inodes_pct;
}

// Text beyond 511 characters is cut off.
std::string format(const char* fmt, auto... args) {
  char buf[512];
  snprintf(buf, sizeof buf, fmt, args...);
  return buf;
}

}  // namespace

disk_figures figures_of(const fs_stats& s, uint64_t mult, bool ignore_reserved) {
  disk_figures f;
  f.free_blocks = s.bfree;
  // An available count above the free count is taken as 0; a negative count stored in the unsigned
  // field would look like that.
  f.available_blocks = s.bavail > s.bfree ? 0 : s.bavail;
  f.used_blocks = s.blocks - s.bfree;
  // With 100 blocks, 40 free and 20 available, used is 60 and the total becomes 80 instead of 100.
  f.total_blocks = ignore_reserved ? f.used_blocks + f.available_blocks : s.blocks;
  // Multiplying first matters in integer arithmetic: 300 blocks of 4096 bytes make 1 MiB, while
  // 4096 / 1048576 alone would already be 0.
  f.used_units = f.used_blocks * s.frsize / mult;
  f.free_units = f.available_blocks * s.frsize / mult;
  f.total_units = f.total_blocks * s.frsize / mult;
  f.total_inodes = s.files;
  f.free_inodes = s.ffree;
  set_percentages(f);
  return f;
}

// Units are summed after each member was rounded down, so two members of 1.5 units add up to 2,
// not 3. Percentages come from the summed blocks and inodes, not from averaging the members.
disk_figures group_figures(const std::vector<disk_figures>& members) {
  disk_figures g;
  for (const disk_figures& m : members) {
    g.total_blocks += m.total_blocks;
    g.available_blocks += m.available_blocks;
    g.free_blocks += m.free_blocks;
    g.used_blocks += m.used_blocks;
    g.used_units += m.used_units;
    g.free_units += m.free_units;
    g.total_units += m.total_units;
    g.total_inodes += m.total_inodes;
    g.free_inodes += m.free_inodes;
  }
  set_percentages(g);
  return g;
}

std::string perf_entry(const std::string& label, int64_t value, const std::string& unit,
                       std::optional<int64_t> warn, std::optional<int64_t> crit,
                       std::optional<int64_t> min, std::optional<int64_t> max) {
  bool quote = label.find_first_of("'= ") != std::string::npos;
  std::string e = (quote ? "'" + label + "'" : label) + "=" + std::to_string(value) + unit + ";";
  // An unset level leaves its field empty but keeps the semicolon, so later fields hold their
  // position: value 5 with only min 0 and max 100 ends in "=5;;;0;100".
  e += (warn ? std::to_string(*warn) : "") + ";";
  e += (crit ? std::to_string(*crit) : "") + ";";
  if (min) e += std::to_string(*min);
  if (max) e += ";" + std::to_string(*max);
  return e;
}

namespace {

// The used-space level of a free-space threshold pair, or none when unset.
std::optional<int64_t> used_level(double total, std::optional<double> units,
                                  std::optional<double> pct) {
  // 2^64 marks "no level" and is also larger than a real level, so a percentage given alone wins
  // the comparison below.
  const double unset = std::pow(2.0, 64);
  double level = units ? total - *units : unset;
  if (pct) {
    double p = (1 - *pct / 100) * total;
    // The lower used level wins, the one reached first: for a total of 100, 20 units free means 80
    // and 10% free means 90, so the result is 80.
    level = std::fabs(level < p ? level : p);
  }
  if (level == unset) return std::nullopt;
  return static_cast<int64_t>(level);
}

}  // namespace

std::string space_perfdata(const std::string& label, const disk_figures& f,
                           const std::string& units, const levels& l) {
  // Percentages apply to the total in units, so a total without reserved blocks shifts the levels
  // too.
  double t = static_cast<double>(f.total_units);
  return perf_entry(
      label, static_cast<int64_t>(f.used_units), units, used_level(t, l.warn_units, l.warn_pct),
      used_level(t, l.crit_units, l.crit_pct), 0, static_cast<int64_t>(f.total_units));
}

std::string inode_perfdata(const std::string& label, const disk_figures& f, const levels& l) {
  auto trunc = [](std::optional<double> v) -> std::optional<int64_t> {
    if (!v) return std::nullopt;
    return static_cast<int64_t>(*v);
  };
  int64_t total = static_cast<int64_t>(f.total_inodes);
  // The suffix is added before perf_entry decides on quoting, so quotes enclose the whole name.
  // The casts drop fractions: 50.01% is reported as 50.
  return perf_entry(label + "_inode_percent", static_cast<int64_t>(f.used_inodes_pct), "%",
                    trunc(l.warn_inode_pct), trunc(l.crit_inode_pct), 0, 100) +
         " " +
         perf_entry(label + "_inode_used", static_cast<int64_t>(f.total_inodes - f.free_inodes), "",
                    std::nullopt, std::nullopt, 0, total) +
         " " +
         perf_entry(label + "_inode_free", static_cast<int64_t>(f.free_inodes), "", std::nullopt,
                    std::nullopt, 0, total);
}

std::string disk_text(const std::string& label, const disk_figures& f, const std::string& units,
                      const std::string& state_word, bool newlines) {
  std::string marker = state_word.empty() ? "" : " " + state_word + " [";
  std::string close = state_word.empty() ? "" : "]";
  // With no state word the marker is empty and the text starts with two blanks; dropping one
  // leaves " LABEL ...". With a word it becomes " WORD [ LABEL ...", closed by "]" before the
  // semicolon.
  std::string t = format(" %s %s %.0f %s (%.2f%%", marker.c_str(), label.c_str(),
                         static_cast<double>(f.free_units), units.c_str(), f.free_pct);
  // The entry's own format begins with the old text and a blank.
  t = t.substr(1);
  // A negative share means the filesystem reports no inodes, shown as "-" instead of a number.
  if (f.used_inodes_pct < 0)
    t += " inode=-)" + close + ";";
  else
    t += format(" inode=%.0f%%)", f.free_inodes_pct) + close + ";";
  if (newlines) t += "\n";
  return t;
}

std::string status_line(const std::string& state, const std::string& texts, const std::string& perf,
                        bool header, bool newlines) {
  // Nothing is put between header, texts and "|", so the texts and entries must bring their own
  // leading blanks.
  std::string h = header ? " - free space:" : "";
  return "DISK " + state + h + (newlines ? "\n" : "") + texts + "|" + perf + "\n";
}

}  // namespace volprobe::test
