// SPDX-License-Identifier: GPL-3.0-or-later
// Threshold kinds as data: the six quantities a disk is judged by, the
// warning and critical texts the options in force give for each (read where
// they are given: what each option accepts is decided here, and a text that
// is no threshold ends the run at its option rather than alerting by a
// number nobody meant) and the sets of thresholds that path records share.
// A new kind is a new enumerator, its figure and its trace name.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "runtime/runtime.h"

namespace volprobe {

// The kinds, in pairs of one quantity (free space, used space, inodes):
// --combined-thresholds combines the two of a pair.
enum class threshold_kind : std::uint8_t {
  freespace_units,
  freespace_percent,
  usedspace_units,
  usedspace_percent,
  usedinodes_percent,
  freeinodes_percent,
};
inline constexpr size_t threshold_kind_count = 6;

// Every kind, in order.
inline constexpr std::array<threshold_kind, threshold_kind_count> all_threshold_kinds = {
    threshold_kind::freespace_units,    threshold_kind::freespace_percent,
    threshold_kind::usedspace_units,    threshold_kind::usedspace_percent,
    threshold_kind::usedinodes_percent, threshold_kind::freeinodes_percent};

enum class threshold_level : std::uint8_t { warning, critical };

// A threshold text as the options keep it ("@" in front where the range
// alerts from 0 up to the number), and its range: null when its end lies
// below its start, which ends the run only where a record takes it.
struct threshold_text {
  std::string text;
  std::optional<range> parsed;
  bool in_bytes = false;  // the bounds are sizes in bytes, not numbers of the run's unit
};

// The options that give a threshold text, each read by its own rules.
enum class threshold_option : std::uint8_t {
  warning,         // -w: free space, a percentage when the text holds "%", else a size
  critical,        // -c
  inode_warning,   // -W: free inodes, a percentage
  inode_critical,  // -K
  used_warning,    // the first positional number: used space, a percentage
  used_critical,   // the second
};

// A threshold text read: where it goes and what it holds.
struct threshold_reading {
  threshold_level level;
  threshold_kind kind;
  threshold_text value;
};

// Reads the text `option` gave. It is a number, a percentage from 0 to 100
// ("%" after it) or, for a free-space size, a number and a unit name (B, kB,
// MB, GB, TB, KiB, MiB, GiB, TiB, as -u takes them; a size's two bounds both
// with a unit or neither), in one of the range forms "N", "N:", "~:N" and
// "N:M", each after an optional "@"; a number's decimal point is "." or
// `decimal_point` (the locale's). Anything else gives the message that names
// the option and the text and says what is accepted.
std::variant<threshold_reading, std::string> read_threshold(threshold_option option,
                                                            std::string_view text,
                                                            std::string_view decimal_point);

// The texts of each kind and level that the options in force give.
class threshold_texts {
 public:
  // Sets the text of `kind` at `level`.
  void set(threshold_level level, threshold_kind kind, threshold_text text) {
    texts_[index(level, kind)] = std::move(text);
  }
  // Sets the text `option` gave, read in the current locale; ends the run
  // UNKNOWN with read_threshold's message when it is refused.
  void set_or_die(threshold_option option, std::string_view text);
  // The text of `kind` at `level`, or null.
  const std::optional<threshold_text>& at(threshold_level level, threshold_kind kind) const {
    return texts_[index(level, kind)];
  }
  // The range of `kind` at `level`; null when there is no text or it was
  // rejected.
  std::optional<range> range_of(threshold_level level, threshold_kind kind) const;
  // Whether no text is set.
  bool empty() const;
  void clear() { texts_ = {}; }

 private:
  static size_t index(threshold_level level, threshold_kind kind) {
    return 2 * static_cast<size_t>(kind) + static_cast<size_t>(level);
  }
  std::array<std::optional<threshold_text>, 2 * threshold_kind_count> texts_;
};

// The thresholds of each kind: built once from the texts in force when a
// record was selected and shared by every record selected under the same
// texts.
struct threshold_set {
  std::array<thresholds, threshold_kind_count> kinds;
  // Whether the free-space size ranges (warning, critical) are in bytes.
  std::array<bool, 2> sizes_in_bytes{};

  const thresholds& operator[](threshold_kind k) const { return kinds[static_cast<size_t>(k)]; }
  thresholds& operator[](threshold_kind k) { return kinds[static_cast<size_t>(k)]; }

  // The ranges of `k` with their bounds in the output unit of `unit_bytes`
  // bytes, where the figures of `k` are; without the texts.
  thresholds in_unit(threshold_kind k, std::uint64_t unit_bytes) const;
  // The state `figure`, of kind `k` in that unit, is in by the ranges of `k`.
  plugin_state state_of(threshold_kind k, double figure, std::uint64_t unit_bytes) const;
};

// The set without any threshold, shared by every record made without one.
const std::shared_ptr<const threshold_set>& no_thresholds();

// The set `texts` give: `last` when it was built from the same texts, else
// a new one. Ends the run UNKNOWN with "Range format incorrect" when a text
// was rejected.
std::shared_ptr<const threshold_set> thresholds_for(const threshold_texts& texts,
                                                    std::shared_ptr<const threshold_set> last);

}  // namespace volprobe
