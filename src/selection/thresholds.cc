// SPDX-License-Identifier: GPL-3.0-or-later
// Threshold texts and the shared sets built from them.
#include "selection/thresholds.h"

#include "runtime/i18n.h"

namespace volprobe {

void threshold_texts::set(threshold_level level, threshold_kind kind, std::string text) {
  // Parsing comes before the move on the next line, which gives the text away. A rejected text is
  // stored too, with a null range, and ends the run only once a record takes its thresholds.
  std::optional<range> parsed = parse_range_string(text);
  // Replaces whatever the slot held, so the last text given wins: critical usedspace_units is slot
  // 2 * 2 + 1 = 5.
  texts_[index(level, kind)] = threshold_text{std::move(text), parsed};
}

std::optional<range> threshold_texts::range_of(threshold_level level,
                                               threshold_kind kind) const {
  const std::optional<threshold_text>& t = at(level, kind);
  return t ? t->parsed : std::nullopt;
}

// A rejected text counts as set, so select_path lets it through to thresholds_for, which reports
// it.
bool threshold_texts::empty() const {
  for (const std::optional<threshold_text>& t : texts_)
    if (t) return false;
  return true;
}

const std::shared_ptr<const threshold_set>& no_thresholds() {
  // Never destroyed: records that outlive static destruction share it.
  static const auto* const none =
      new std::shared_ptr<const threshold_set>(std::make_shared<const threshold_set>());
  return *none;
}

namespace {

// Whether `built` holds `text` (both absent, or the same text).
bool same_text(const std::optional<std::string>& built, const std::optional<threshold_text>& text) {
  // Equal presence is tested first, so both sides hold a value when they are dereferenced.
  // Spelling counts: "5" and "05" differ.
  return built.has_value() == text.has_value() && (!text || *built == text->text);
}

}  // namespace

std::shared_ptr<const threshold_set> thresholds_for(const threshold_texts& texts,
                                                    std::shared_ptr<const threshold_set> last) {
  using enum threshold_level;
  if (last) {
    bool same = true;
    for (threshold_kind k : all_threshold_kinds)
      same = same && same_text((*last)[k].warning_string, texts.at(warning, k)) &&
             same_text((*last)[k].critical_string, texts.at(critical, k));
    // Handing back the same pointer is what lets records share one set.
    if (same) return last;
  }
  auto set = std::make_shared<threshold_set>();
  for (threshold_kind k : all_threshold_kinds) {
    thresholds& t = (*set)[k];
    for (threshold_level level : {warning, critical}) {
      const std::optional<threshold_text>& text = texts.at(level, k);
      // An absent text leaves its range and string as the new set made them.
      if (!text) continue;
      if (!text->parsed) die(STATE_UNKNOWN, "%s\n", _("Range format incorrect"));
      (level == warning ? t.warning : t.critical) = text->parsed;
      (level == warning ? t.warning_string : t.critical_string) = text->text;
    }
  }
  return set;
}

}  // namespace volprobe
