// The on-the-spot judgement of a mis-touch, over txdat fit's affine map.
#include "mistouch.h"

#include <cmath>
#include <vector>

#include "affine_fit.h"

namespace {

// Fewer earlier touches cannot tell a slip of the new touch from a slip of
// one of theirs.
constexpr int kEarlierTouchesNeeded = 4;

struct Run {
  int point_count;
  const int32_t *target_x, *target_y, *raw_x, *raw_y;
};

// Whether the targets of `touches` span the plane; targets are exact pixels,
// so this says whether the touches can fix a map at all, whatever their noise.
bool targets_span_the_plane(const Run& run, const std::vector<int>& touches) {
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

// Whether the map of `touches` puts raw (x, y) nearer another target than `k`;
// false when they fix no map.
bool off_under(const Run& run, const std::vector<int>& touches, int k, int32_t x, int32_t y) {
  std::vector<double> rx, ry, px, py;
  for (int i : touches) {
    rx.push_back(run.raw_x[i]), ry.push_back(run.raw_y[i]);
    px.push_back(run.target_x[i]), py.push_back(run.target_y[i]);
  }
  AffineMap map;
  if (!fit_affine(rx, ry, px, py, map)) return false;
  double at_x, at_y;
  apply(map, x, y, at_x, at_y);
  const double own = std::hypot(at_x - run.target_x[k], at_y - run.target_y[k]);
  for (int j = 0; j < run.point_count; ++j) {
    if (j != k && std::hypot(at_x - run.target_x[j], at_y - run.target_y[j]) < own) return true;
  }
  return false;
}

std::vector<int> first_touches(int count) {
  std::vector<int> touches;
  for (int i = 0; i < count; ++i) touches.push_back(i);
  return touches;
}

}  // namespace

bool touched_far_from_target(int point_count, const int32_t target_x[], const int32_t target_y[],
                             const int32_t raw_x[], const int32_t raw_y[], int k, int32_t x, int32_t y) {
  const Run run = {point_count, target_x, target_y, raw_x, raw_y};
  const std::vector<int> earlier = first_touches(k);
  if (k < kEarlierTouchesNeeded || !targets_span_the_plane(run, earlier)) return false;
  if (!off_under(run, earlier, k, x, y)) return false;
  for (size_t left_out = 0; left_out < earlier.size(); ++left_out) {
    std::vector<int> others = earlier;
    others.erase(others.begin() + static_cast<long>(left_out));
    // A touch the others cannot check (without it they lie on one line) may be
    // the slip itself; it stays in every map the judgement uses.
    if (!targets_span_the_plane(run, others)) continue;
    if (!off_under(run, others, k, x, y)) return false;
  }
  return true;
}
