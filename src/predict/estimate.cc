// SPDX-License-Identifier: GPL-3.0-or-later
// The estimate: the buckets of the window, thinned to a bounded number of
// points, and the median of the slopes between every two of them. The
// median lets a backup that fills the disk for an hour, or a compaction
// that empties part of it, stay a minority of the slopes, where a fit of
// least squares would follow them.
#include <algorithm>
#include <utility>
#include <vector>

#include "predict/predict.h"

namespace volprobe {

namespace {

// At most this many points enter the fit (some 10,000 slopes), however long
// the window: neighbouring buckets are merged into their fullest.
constexpr size_t max_points = 144;

struct point {
  double time;
  double used;
};

uint64_t used_of(const history::bucket& b, trend_quantity what) {
  return what == trend_quantity::space ? b.max_used_bytes : b.max_used_inodes;
}

using readings = std::vector<std::pair<int64_t, uint64_t>>;  // start, fullest

// The fullest reading of every bucket start in (now - window, now], in time
// order: two buckets with one start (they should not occur) count once. A
// sorted vector rather than a map: a run that closes the buckets of 10,000
// filesystems makes one for each.
readings window_buckets(const trend_input& in, trend_quantity what) {
  readings all;
  all.reserve(in.buckets.size());
  for (const history::bucket& b : in.buckets)
    if (b.start <= in.now && b.start > in.now - in.window_seconds)
      all.emplace_back(b.start, used_of(b, what));
  std::sort(all.begin(), all.end());
  readings kept;
  kept.reserve(all.size());
  for (const auto& [start, used] : all) {
    if (!kept.empty() && kept.back().first == start)
      kept.back().second = used;  // sorted: the later of a start is the fuller
    else
      kept.emplace_back(start, used);
  }
  return kept;
}

// The buckets as points, `stride` neighbours merged into the fullest of them
// at its own time.
std::vector<point> thinned(const readings& buckets, size_t stride) {
  std::vector<point> points;
  size_t in_group = 0;
  for (const auto& [start, used] : buckets) {
    const point p{static_cast<double>(start), static_cast<double>(used)};
    if (in_group == 0)
      points.push_back(p);
    else if (p.used >= points.back().used)
      points.back() = p;
    in_group = (in_group + 1) % stride;
  }
  return points;
}

double median_slope(const std::vector<point>& points) {
  std::vector<double> slopes;
  slopes.reserve(points.size() * (points.size() - 1) / 2);
  for (size_t i = 0; i < points.size(); ++i)
    for (size_t j = i + 1; j < points.size(); ++j)
      if (points[j].time != points[i].time)
        slopes.push_back((points[j].used - points[i].used) / (points[j].time - points[i].time));
  if (slopes.empty()) return 0;
  const auto middle = slopes.begin() + static_cast<std::ptrdiff_t>(slopes.size() / 2);
  std::nth_element(slopes.begin(), middle, slopes.end());
  if (slopes.size() % 2 == 1) return *middle;
  const double below = *std::max_element(slopes.begin(), middle);
  return (below + *middle) / 2;
}

}  // namespace

rate_estimate estimate_rate(const trend_input& in, trend_quantity what) {
  const readings buckets = window_buckets(in, what);
  const int needed = static_cast<int>(in.window_seconds / history::bucket_seconds);
  const int held = static_cast<int>(buckets.size());
  if (held < 2 || 2 * held < needed) return no_trend{no_trend::cause::collecting, held, needed};
  const size_t stride = (buckets.size() + max_points - 1) / max_points;
  const double rate = median_slope(thinned(buckets, stride));
  if (!(rate > 0)) return no_trend{no_trend::cause::not_growing};
  return rate;
}

trend_estimate trend_at(const rate_estimate& rate, uint64_t available, bool read_only) {
  if (read_only) return no_trend{no_trend::cause::read_only};
  if (const no_trend* none = std::get_if<no_trend>(&rate)) return *none;
  const double per_second = std::get<double>(rate);
  return trend{per_second, static_cast<double>(available) / per_second};
}

trend_estimate estimate_trend(const trend_input& in, trend_quantity what) {
  if (in.read_only) return no_trend{no_trend::cause::read_only};
  return trend_at(estimate_rate(in, what), in.available, false);
}

trend_rates estimate_rates(const trend_input& in, bool with_inodes) {
  trend_rates r{estimate_rate(in, trend_quantity::space), no_trend{}, with_inodes};
  if (with_inodes) r.inodes = estimate_rate(in, trend_quantity::inodes);
  return r;
}

}  // namespace volprobe
