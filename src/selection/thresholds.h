// SPDX-License-Identifier: GPL-3.0-or-later
// Threshold kinds as data: the six quantities a disk is judged by, the
// warning and critical texts the options in force give for each (parsed
// where they are given) and the sets of thresholds that path records share.
// A new kind is a new enumerator, its figure and its trace name.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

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

// A threshold text as an option gave it, and its range (null: rejected).
struct threshold_text {
  std::string text;
  std::optional<range> parsed;
};

// The texts of each kind and level that the options in force give.
class threshold_texts {
 public:
  // Sets the text of `kind` at `level`, parsing it.
  void set(threshold_level level, threshold_kind kind, std::string text);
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

  const thresholds& operator[](threshold_kind k) const { return kinds[static_cast<size_t>(k)]; }
  thresholds& operator[](threshold_kind k) { return kinds[static_cast<size_t>(k)]; }
};

// The set without any threshold, shared by every record made without one.
const std::shared_ptr<const threshold_set>& no_thresholds();

// The set `texts` give: `last` when it was built from the same texts, else
// a new one. Ends the run UNKNOWN with "Range format incorrect" when a text
// was rejected.
std::shared_ptr<const threshold_set> thresholds_for(const threshold_texts& texts,
                                                    std::shared_ptr<const threshold_set> last);

}  // namespace volprobe
