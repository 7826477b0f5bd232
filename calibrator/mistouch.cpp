// The on-the-spot judgement of a mis-touch, over txdat fit's affine map.
#include "mistouch.h"

#include <cmath>
#include <vector>

#include "affine_fit.h"

namespace {

// How much more a map may stretch one direction of the panel than another.
// A panel's raw units differ between its axes by its aspect and its
// controller, a few times at most; a map through touches that all but lie on
// one line stretches the one across it a hundredfold.
constexpr double kMostUnevenStretch = 10;

// The run's targets and touches so far, the new touch at its own index.
struct Touches {
  int point_count;
  const int32_t *target_x, *target_y;
  std::vector<double> raw_x, raw_y;
};

// Whether the targets of `touches` span the plane; targets are exact pixels,
// so this says whether the touches can fix a map at all, whatever their noise.
bool targets_span_the_plane(const Touches& run, const std::vector<int>& touches) {
  for (size_t a = 0; a < touches.size(); ++a) {
    for (size_t b = a + 1; b < touches.size(); ++b) {
      for (size_t c = b + 1; c < touches.size(); ++c) {
        const long long ax = run.target_x[touches[a]], ay = run.target_y[touches[a]];
        const long long bx = run.target_x[touches[b]] - ax, by = run.target_y[touches[b]] - ay;
        const long long cx = run.target_x[touches[c]] - ax, cy = run.target_y[touches[c]] - ay;
        if (bx * cy - by * cx != 0) return true;
      }
    }
  }
  return false;
}

bool map_of(const Touches& run, const std::vector<int>& touches, AffineMap* map) {
  std::vector<double> rx, ry, px, py;
  for (int i : touches) {
    rx.push_back(run.raw_x[i]), ry.push_back(run.raw_y[i]);
    px.push_back(run.target_x[i]), py.push_back(run.target_y[i]);
  }
  return fit_affine(rx, ry, px, py, *map);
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

// Where the map of `touches` puts touch `p`; false when they fix no map.
bool placed_by(const Touches& run, const std::vector<int>& touches, int p, double* x, double* y) {
  AffineMap map;
  if (!map_of(run, touches, &map)) return false;
  apply(map, run.raw_x[p], run.raw_y[p], *x, *y);
  return true;
}

double distance_to(const Touches& run, int target, double x, double y) {
  return std::hypot(x - run.target_x[target], y - run.target_y[target]);
}

// Whether the map of `touches` puts touch `p` nearer another target than its own.
bool off_under(const Touches& run, const std::vector<int>& touches, int p) {
  double x, y;
  if (!placed_by(run, touches, p, &x, &y)) return false;
  const double own = distance_to(run, p, x, y);
  for (int j = 0; j < run.point_count; ++j)
    if (j != p && distance_to(run, j, x, y) < own) return true;
  return false;
}

std::vector<int> without(std::vector<int> touches, int left_out) {
  for (auto it = touches.begin(); it != touches.end(); ++it) {
    if (*it == left_out) {
      touches.erase(it);
      break;
    }
  }
  return touches;
}

// Whether the touches agree among themselves: every one the others can check
// (without it they still fix a map) lands, by the others' map, within half
// the way to the target nearest its own, and that map stretches the panel
// about evenly. The margin keeps a wrong guess from passing on a tie; the
// evenness keeps it from passing through a map that folds the panel flat (a
// touch just beside the line of the others, taken for a far target).
bool agree(const Touches& run, const std::vector<int>& touches) {
  for (int p : touches) {
    const std::vector<int> others = without(touches, p);
    if (!targets_span_the_plane(run, others)) continue;
    double nearest_other = INFINITY;
    for (int j = 0; j < run.point_count; ++j)
      if (j != p) nearest_other = std::fmin(nearest_other, distance_to(run, j, run.target_x[p], run.target_y[p]));
    AffineMap map;
    if (!map_of(run, others, &map)) return false;
    if (unevenness(map) > kMostUnevenStretch) return false;
    double x, y;
    apply(map, run.raw_x[p], run.raw_y[p], x, y);
    if (distance_to(run, p, x, y) >= nearest_other / 2) return false;
  }
  return true;
}

}  // namespace

bool touched_far_from_target(int point_count, const int32_t target_x[], const int32_t target_y[], const int32_t raw_x[],
                             const int32_t raw_y[], int k, int32_t x, int32_t y) {
  Touches run = {point_count, target_x, target_y, std::vector<double>(raw_x, raw_x + k),
                 std::vector<double>(raw_y, raw_y + k)};
  run.raw_x.push_back(x), run.raw_y.push_back(y);
  std::vector<int> earlier;
  for (int i = 0; i < k; ++i) earlier.push_back(i);
  if (!targets_span_the_plane(run, earlier) || !off_under(run, earlier, k)) return false;
  // The touch is off only when no slip of one earlier touch explains it: with
  // any one of them set aside, the rest and this touch would then agree.
  std::vector<int> with_this = earlier;
  with_this.push_back(k);
  for (int slip : earlier)
    if (agree(run, without(with_this, slip))) return false;
  return true;
}
