// The judgement of a mis-touch: each touch against the affine map of the
// others, and which one touch, if any, the disagreement comes from.
#include "mistouch.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "affine_fit.h"

namespace {

// What the touches of a good panel may miss the map of the others by: a
// finger's and a controller's jitter, whatever the monitor (the map of a few
// touches carries it far), and the panel's bending, which grows with the
// monitor. Slips of a fingertip, 30 px and more, stay well above the sum.
constexpr double kFingerAndControllerNoise = 16;  // pixels
constexpr double kBendPerDiagonalPixel = 1.0 / 400;

// How much more a map may stretch one direction of the panel than another.
// A panel's raw units differ between its axes by its aspect and its
// controller, a few times at most; a map through touches that all but lie on
// one line stretches the one across it a hundredfold.
constexpr double kMostUnevenStretch = 10;

// Raw points whose spread across their main direction is below this share of
// the spread along it lie on one line: the map across it would be rounding.
constexpr double kFlattestRawSpread = 1e-6;

using Group = std::vector<int>;  // indices into the touches

Group every_one_of(const std::vector<Touch>& touches) {
  Group all;
  for (size_t i = 0; i < touches.size(); ++i) all.push_back(static_cast<int>(i));
  return all;
}

Group without(Group group, int left_out) {
  group.erase(std::find(group.begin(), group.end(), left_out));
  return group;
}

// Targets are exact pixels, so this says whether the group's place on the
// screen can fix a map at all, whatever the touches' noise.
bool targets_span_the_plane(const std::vector<Touch>& t, const Group& g) {
  for (size_t a = 0; a < g.size(); ++a) {
    for (size_t b = a + 1; b < g.size(); ++b) {
      for (size_t c = b + 1; c < g.size(); ++c) {
        const long long ax = t[g[a]].target_x, ay = t[g[a]].target_y;
        const long long bx = t[g[b]].target_x - ax, by = t[g[b]].target_y - ay;
        const long long cx = t[g[c]].target_x - ax, cy = t[g[c]].target_y - ay;
        if (bx * cy - by * cx != 0) return true;
      }
    }
  }
  return false;
}

// Whether the raw points spread across the plane (1 minus their squared
// correlation, scaled, is not rounding).
bool raw_points_span_the_plane(const std::vector<Touch>& t, const Group& g) {
  double mean_x = 0, mean_y = 0;
  for (int i : g) mean_x += t[i].raw_x, mean_y += t[i].raw_y;
  mean_x /= g.size(), mean_y /= g.size();
  double xx = 0, yy = 0, xy = 0;
  for (int i : g) {
    const double dx = t[i].raw_x - mean_x, dy = t[i].raw_y - mean_y;
    xx += dx * dx, yy += dy * dy, xy += dx * dy;
  }
  return xx > 0 && yy > 0 && (xx * yy - xy * xy) > kFlattestRawSpread * xx * yy;
}

bool map_of(const std::vector<Touch>& t, const Group& g, AffineMap* map) {
  if (g.size() < 3 || !targets_span_the_plane(t, g) || !raw_points_span_the_plane(t, g)) return false;
  std::vector<double> rx, ry, px, py;
  for (int i : g) {
    rx.push_back(t[i].raw_x), ry.push_back(t[i].raw_y);
    px.push_back(t[i].target_x), py.push_back(t[i].target_y);
  }
  return fit_affine(rx, ry, px, py, *map);
}

double miss_under(const AffineMap& map, const Touch& touch) {
  double x, y;
  apply(map, touch.raw_x, touch.raw_y, x, y);
  return std::hypot(x - touch.target_x, y - touch.target_y);
}

// How much the map stretches its most stretched direction more than its least
// (the ratio of the singular values of its linear part).
double unevenness(const AffineMap& map) {
  const double sum = map.a * map.a + map.b * map.b + map.d * map.d + map.e * map.e;
  const double product = std::fabs(map.a * map.e - map.b * map.d);
  const double spread = std::sqrt(std::fmax(0, sum * sum - 4 * product * product));
  const double least = std::sqrt((sum - spread) / 2), most = std::sqrt((sum + spread) / 2);
  return least > 0 ? most / least : INFINITY;
}

// The miss of touch `i` by the map of the rest of the group; false when the
// rest fixes no map, so nothing checks `i`.
bool miss_by_the_rest(const std::vector<Touch>& t, const Group& g, int i, double* miss) {
  AffineMap map;
  if (!map_of(t, without(g, i), &map)) return false;
  *miss = miss_under(map, t[i]);
  return true;
}

// Every touch of the group that the rest can check lands within the
// threshold; `checked` tells whether the rest could check any at all.
bool agrees(const std::vector<Touch>& t, const Group& g, double threshold, bool* checked = nullptr) {
  double miss;
  if (checked != nullptr) *checked = false;
  for (int i : g) {
    if (!miss_by_the_rest(t, g, i, &miss)) continue;
    if (miss > threshold) return false;
    if (checked != nullptr) *checked = true;
  }
  return true;
}

// Whether the rest of the group checks each of its touches: none of them is
// alone in fixing the map across a line the others lie on, so a slip of any
// one shows, and the group's agreement means something.
bool each_one_checked(const std::vector<Touch>& t, const Group& g) {
  for (int i : g)
    if (!targets_span_the_plane(t, without(g, i))) return false;
  return true;
}

// The sum of the squared misses of the group's own map: how well it agrees.
double spread_of(const std::vector<Touch>& t, const Group& g) {
  AffineMap map;
  if (!map_of(t, g, &map)) return INFINITY;
  double sum = 0;
  for (int i : g) sum += std::pow(miss_under(map, t[i]), 2);
  return sum;
}

// Whether setting touch `i` aside explains the disagreement: the rest agree,
// where they can check each other at all (three corners cannot), on a map
// that stretches the panel about evenly. The evenness keeps a slip from being
// explained through a map that folds the panel flat (a touch just beside the
// line of the others, taken for a far target).
bool explains(const std::vector<Touch>& t, const Group& g, int i, double threshold) {
  const Group rest = without(g, i);
  AffineMap map;
  bool checked = false;
  return agrees(t, rest, threshold, &checked) && checked && map_of(t, rest, &map) &&
         unevenness(map) <= kMostUnevenStretch;
}

// Ties between two touches go the same way whatever order they were judged
// in (the run's touch order, the record's row-major order): by the target.
bool judged_before(const std::vector<Touch>& t, int a, int b) {
  return std::tie(t[a].target_y, t[a].target_x) < std::tie(t[b].target_y, t[b].target_x);
}

// The one touch to set aside from a group that does not agree, or -1, and
// whether it is the only one whose setting aside explains the disagreement.
// Where several would, or none does (two slips), it is the one that leaves
// the rest agreeing best, of those the rest still checks without them;
// when none explains it, also one the rest misses beyond the threshold.
int touch_to_set_aside(const std::vector<Touch>& t, const Group& g, double threshold, bool* only_one) {
  Group explaining;
  for (int i : g)
    if (explains(t, g, i, threshold)) explaining.push_back(i);
  *only_one = explaining.size() == 1;
  if (*only_one) return explaining[0];
  int best = -1;
  double best_spread = INFINITY;
  for (int i : explaining.empty() ? g : explaining) {
    double miss;
    const Group rest = without(g, i);
    if (!each_one_checked(t, rest)) continue;
    if (explaining.empty() && !(miss_by_the_rest(t, g, i, &miss) && miss > threshold)) continue;
    const double spread = spread_of(t, rest);
    if (best < 0 || spread < best_spread || (spread == best_spread && judged_before(t, i, best)))
      best = i, best_spread = spread;
  }
  return best;
}

}  // namespace

double mistouch_threshold(int width, int height) {
  return kFingerAndControllerNoise + kBendPerDiagonalPixel * std::hypot(width, height);
}

MistouchVerdict judge_touches(const std::vector<Touch>& touches, double threshold) {
  MistouchVerdict verdict;
  Group kept = every_one_of(touches);
  while (!agrees(touches, kept, threshold)) {
    bool only_one = false;
    const int off = touch_to_set_aside(touches, kept, threshold, &only_one);
    if (off < 0) break;
    verdict.off.push_back(off);
    if (only_one) verdict.surely_off.push_back(off);
    kept = without(kept, off);
  }
  double miss;
  for (int i : kept)
    if (miss_by_the_rest(touches, kept, i, &miss) && miss > threshold) verdict.unexplained.push_back(i);
  // A touch where the panel bends stays in every map, but is not a slip.
  const auto bent_here = [&](int i) { return touches[i].bent_here; };
  for (std::vector<int>* named : {&verdict.off, &verdict.surely_off, &verdict.unexplained})
    named->erase(std::remove_if(named->begin(), named->end(), bent_here), named->end());
  return verdict;
}

bool miss_by_the_others(const std::vector<Touch>& touches, int i, double* miss) {
  return miss_by_the_rest(touches, every_one_of(touches), i, miss);
}

bool apart_by_the_map_of(const std::vector<Touch>& others, const Touch& a, const Touch& b, double* pixels) {
  AffineMap map;
  if (!map_of(others, every_one_of(others), &map)) return false;
  double ax, ay, bx, by;
  apply(map, a.raw_x, a.raw_y, ax, ay);
  apply(map, b.raw_x, b.raw_y, bx, by);
  *pixels = std::hypot(ax - bx, ay - by);
  return true;
}

bool lands_where_refused(const std::vector<Touch>& others, const Touch& refused, const Touch& retouch) {
  double apart;
  if (!apart_by_the_map_of(others, refused, retouch, &apart) || apart > kRetouchTolerance) return false;
  AffineMap map;
  map_of(others, every_one_of(others), &map);  // it exists: the distance came from it
  const double miss = miss_under(map, retouch);
  for (const Touch& other : others) {
    Touch aimed_there = retouch;
    aimed_there.target_x = other.target_x, aimed_there.target_y = other.target_y;
    if (miss_under(map, aimed_there) <= miss) return false;
  }
  return true;
}
