// SPDX-License-Identifier: GPL-3.0-or-later
// Threshold texts: what each option accepts, and the shared sets built from
// them.
#include "selection/thresholds.h"

#include <locale.h>

#include <charconv>

#include "runtime/i18n.h"
#include "runtime/name_escape.h"
#include "runtime/status_messages.h"
#include "runtime/units.h"

namespace volprobe {

namespace {

// What each option's text is: where it goes, whether "@" goes in front, and
// the message that refuses it.
struct option_rules {
  threshold_level level;
  std::optional<threshold_kind> kind;  // none: by the text (-w, -c)
  bool alert_inside;
  const char* refusal;
};

// By option, in the order of threshold_option.
constexpr option_rules rules_by_option[] = {
    {threshold_level::warning, std::nullopt, true,
     N_("Invalid warning threshold '%s': expected a number, a percentage (0–100%%) or a size "
        "such as 10GiB")},
    {threshold_level::critical, std::nullopt, true,
     N_("Invalid critical threshold '%s': expected a number, a percentage (0–100%%) or a "
        "size such as 10GiB")},
    {threshold_level::warning, threshold_kind::freeinodes_percent, true,
     N_("Invalid inode warning threshold '%s': expected a percentage (0–100%%)")},
    {threshold_level::critical, threshold_kind::freeinodes_percent, true,
     N_("Invalid inode critical threshold '%s': expected a percentage (0–100%%)")},
    {threshold_level::warning, threshold_kind::usedspace_percent, false,
     N_("Invalid used-space warning threshold '%s': expected a percentage (0–100%%)")},
    {threshold_level::critical, threshold_kind::usedspace_percent, false,
     N_("Invalid used-space critical threshold '%s': expected a percentage (0–100%%)")},
};

// One bound of a range text: its number with "." as the decimal point, and
// the bytes of its unit (0: none).
struct bound {
  std::string number;
  std::uint64_t unit_bytes = 0;
};

// The bound `token` is, whole: digits with an optional decimal part, then
// for a size an optional unit name, else an optional "%" (a percentage, at
// most 100); or nothing.
std::optional<bound> read_bound(std::string_view token, bool size, std::string_view decimal_point) {
  bound b;
  bool digits = false;
  auto take_digits = [&] {
    for (; !token.empty() && token[0] >= '0' && token[0] <= '9'; token.remove_prefix(1)) {
      b.number += token[0];
      digits = true;
    }
  };
  take_digits();
  for (std::string_view point : {std::string_view("."), decimal_point}) {
    if (point.empty() || !token.starts_with(point)) continue;
    b.number += '.';
    token.remove_prefix(point.size());
    take_digits();
    break;
  }
  if (!digits) return std::nullopt;
  if (!size) {
    if (!token.empty() && token != "%") return std::nullopt;
    double value = 0;
    const std::from_chars_result read =
        std::from_chars(b.number.data(), b.number.data() + b.number.size(), value);
    return read.ec == std::errc() && value <= 100 ? std::optional(b) : std::nullopt;
  }
  if (token.empty()) return b;
  const std::optional<unit> named = unit_named(token);
  if (!named) return std::nullopt;
  b.unit_bytes = named->bytes;
  return b;
}

// The number of `b` in bytes when `in_bytes`, as the range reader reads it.
std::string bound_text(const bound& b, bool in_bytes) {
  if (!in_bytes) return b.number;
  double value = 0;
  std::from_chars(b.number.data(), b.number.data() + b.number.size(), value);
  char out[32];
  const std::to_chars_result end =
      std::to_chars(out, out + sizeof out, value * static_cast<double>(b.unit_bytes));
  return std::string(out, end.ptr);
}

// The range text that `body` (the text after an optional "@") means in plain
// numbers, sizes in bytes, and whether they are; nothing when it is refused.
std::optional<std::pair<std::string, bool>> plain_range(std::string_view body, bool size,
                                                        std::string_view decimal_point) {
  std::optional<bound> start;  // none: no start, or "~"
  const size_t colon = body.find(':');
  if (colon != std::string_view::npos) {
    const std::string_view token = body.substr(0, colon);
    if (token != "~" && !(start = read_bound(token, size, decimal_point))) return std::nullopt;
    body.remove_prefix(colon + 1);
  }
  std::optional<bound> end;
  if (colon == std::string_view::npos || !body.empty())
    if (!(end = read_bound(body, size, decimal_point))) return std::nullopt;
  if (!start && !end) return std::nullopt;  // "~:": no number at all
  const bool start_sized = start && start->unit_bytes != 0;
  const bool end_sized = end && end->unit_bytes != 0;
  if (start && end && start_sized != end_sized) return std::nullopt;
  const bool in_bytes = start_sized || end_sized;
  std::string text;
  if (colon != std::string_view::npos) text = (start ? bound_text(*start, in_bytes) : "~") + ':';
  if (end) text += bound_text(*end, in_bytes);
  return std::pair(std::move(text), in_bytes);
}

}  // namespace

std::variant<threshold_reading, std::string> read_threshold(threshold_option option,
                                                            std::string_view text,
                                                            std::string_view decimal_point) {
  const option_rules& rules = rules_by_option[static_cast<size_t>(option)];
  const threshold_kind kind =
      rules.kind.value_or(text.find('%') != std::string_view::npos
                              ? threshold_kind::freespace_percent
                              : threshold_kind::freespace_units);
  const bool alert_inside = rules.alert_inside || text.starts_with('@');
  const std::string_view body = text.starts_with('@') ? text.substr(1) : text;
  const std::optional<std::pair<std::string, bool>> plain =
      plain_range(body, kind == threshold_kind::freespace_units, decimal_point);
  if (!plain) return xasprintf(_(rules.refusal), escaped(text).c_str());
  std::string kept = rules.alert_inside && !text.starts_with('@') ? '@' + std::string(text)
                                                                  : std::string(text);
  return threshold_reading{
      rules.level, kind,
      {std::move(kept), parse_range_string((alert_inside ? "@" : "") + plain->first),
       plain->second}};
}

void threshold_texts::set_or_die(threshold_option option, std::string_view text) {
  std::variant<threshold_reading, std::string> read =
      read_threshold(option, text, localeconv()->decimal_point);
  if (const std::string* refusal = std::get_if<std::string>(&read)) die_refused_text(*refusal);
  threshold_reading& reading = std::get<threshold_reading>(read);
  set(reading.level, reading.kind, std::move(reading.value));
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
    if (same) return last;
  }
  auto set = std::make_shared<threshold_set>();
  for (threshold_kind k : all_threshold_kinds) {
    thresholds& t = (*set)[k];
    for (threshold_level level : {warning, critical}) {
      const std::optional<threshold_text>& text = texts.at(level, k);
      if (!text) continue;
      if (!text->parsed) die(STATE_UNKNOWN, "%s\n", _("Range format incorrect"));
      (level == warning ? t.warning : t.critical) = text->parsed;
      (level == warning ? t.warning_string : t.critical_string) = text->text;
      if (k == threshold_kind::freespace_units)
        set->sizes_in_bytes[static_cast<size_t>(level)] = text->in_bytes;
    }
  }
  return set;
}

namespace {

// Whether the figures of `k` are in the output unit, and their size ranges
// converted to it; the others are judged as they stand.
bool in_output_unit(threshold_kind k) { return k == threshold_kind::freespace_units; }

}  // namespace

thresholds threshold_set::in_unit(threshold_kind k, std::uint64_t unit_bytes) const {
  const thresholds& t = (*this)[k];
  thresholds out{t.warning, t.critical, std::nullopt, std::nullopt};
  if (!in_output_unit(k)) return out;
  const auto bytes = static_cast<double>(unit_bytes);
  for (threshold_level level : {threshold_level::warning, threshold_level::critical}) {
    std::optional<range>& r = level == threshold_level::warning ? out.warning : out.critical;
    if (!r || !sizes_in_bytes[static_cast<size_t>(level)]) continue;
    r->start /= bytes;
    r->end /= bytes;
  }
  return out;
}

plugin_state threshold_set::state_of(threshold_kind k, double figure,
                                    std::uint64_t unit_bytes) const {
  // Without a copy of the ranges where none is converted: a run of 10,000
  // filesystems asks 60,000 times.
  if (!in_output_unit(k)) return get_status(figure, (*this)[k]);
  return get_status(figure, in_unit(k, unit_bytes));
}

}  // namespace volprobe
