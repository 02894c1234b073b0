// SPDX-License-Identifier: GPL-3.0-or-later
// One filesystem's forecast: its space and, with inode thresholds, its
// inodes estimated from one history, and what the run shows of them.
#include <map>

#include "predict/predict.h"
#include "runtime/i18n.h"

namespace volprobe {

// Space is taken first and inodes replace it only when strictly sooner, so a tie goes to space.
// With space at 7200 seconds and inodes at 3600, the result is 3600 with inodes true.
std::optional<disk_forecast::soonest_end> disk_forecast::soonest() const {
  std::optional<soonest_end> best;
  if (const trend* t = std::get_if<trend>(&space)) best = soonest_end{t->seconds_left, false};
  if (inodes)
    if (const trend* t = std::get_if<trend>(&*inodes))
      if (!best || t->seconds_left < best->seconds_left) best = soonest_end{t->seconds_left, true};
  return best;
}

disk_forecast forecast_disk(const predict_settings& s, const forecast_input& in) {
  // The fit does not read the last two figures; what is available and the read-only flag come in
  // through `in` below.
  const trend_input t{in.buckets, in.now, s.window_seconds, 0, false};
  return forecast_from_rates(s, estimate_rates(t, in.with_inodes), in);
}

disk_forecast forecast_from_rates(const predict_settings& s, const trend_rates& rates,
                                  const forecast_input& in) {
  disk_forecast f;
  f.space = trend_at(rates.space, in.avail_bytes, in.read_only);
  f.state = predicted_state(s, f.space, in.free_pct);
  if (in.with_inodes) {
    // rates.with_inodes is not checked: rates passed with in.with_inodes set must have been
    // estimated with inodes too, or the default no_trend is judged as OK.
    f.inodes = trend_at(rates.inodes, in.free_inodes, in.read_only);
    f.state = worse_state(f.state, predicted_state(s, *f.inodes, in.free_inodes_pct));
  }
  return f;
}

// A start that some member lacks is dropped, since its smaller sum would look like a fall and then
// a rise in use. Members holding 0, 300, 600 and 300, 600, 900 give 300 and 600. The result is in
// time order, and empty without members.
std::vector<history::bucket> summed_buckets(
    std::span<const std::span<const history::bucket>> members) {
  struct sum {
    history::bucket total;
    size_t members = 0;
  };
  std::map<int64_t, sum> by_start;
  for (const std::span<const history::bucket> member : members) {
    std::map<int64_t, const history::bucket*> own;  // a start once per member
    // The last bucket of a start wins. Counted twice, one member could make up for another that
    // lacks the start. The pointers lead into the caller's buckets, which must outlive this loop.
    for (const history::bucket& b : member) own[b.start] = &b;
    for (const auto& [start, b] : own) {
      sum& s = by_start[start];
      s.total.start = start;
      s.total.min_avail_bytes += b->min_avail_bytes;
      s.total.max_used_bytes += b->max_used_bytes;
      s.total.min_avail_inodes += b->min_avail_inodes;
      s.total.max_used_inodes += b->max_used_inodes;
      ++s.members;
    }
  }
  std::vector<history::bucket> summed;
  for (const auto& [start, s] : by_start)
    if (s.members == members.size()) summed.push_back(s.total);
  return summed;
}

namespace {

// Under -v, why a forecast without an estimate has none; empty otherwise.
std::string reason_shown(const disk_forecast& f, int verbose) {
  if (verbose < 1) return {};
  // std::get throws if space holds a trend, so this may be called only when soonest() found
  // nothing.
  return no_trend_text(std::get<no_trend>(f.space));
}

}  // namespace

std::string forecast_text(const disk_forecast& f, int verbose) {
  const std::optional<disk_forecast::soonest_end> end = f.soonest();
  if (!end) return reason_shown(f, verbose);
  std::string text = full_in_text(end->seconds_left);
  // Empty text means the sooner end is too far off to show; the other is no nearer, so nothing is
  // said, even under -v.
  if (text.empty() || !end->inodes) return text;
  return xasprintf(_("inodes %s"), text.c_str());
}

std::string forecast_column(const disk_forecast& f, int verbose) {
  const std::optional<disk_forecast::soonest_end> end = f.soonest();
  return end ? time_left_text(end->seconds_left) : reason_shown(f, verbose);
}

}  // namespace volprobe
