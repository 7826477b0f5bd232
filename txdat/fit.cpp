// Least-squares affine fit of a stored calibration and its residuals.
#include "fit.h"

#include <algorithm>
#include <cmath>

#include "affine_fit.h"
#include "layout.h"

void record_order_targets(int point_count, int width, int height, std::vector<int>& x, std::vector<int>& y) {
  Targets targets = layout_targets(point_count, width, height);
  reorder_to_record(point_count, targets.x, targets.y);
  x.assign(targets.x, targets.x + point_count);
  y.assign(targets.y, targets.y + point_count);
}

std::vector<int> target_numbers(int point_count) {
  // The display order's indices, put into the record's order as a commit puts samples.
  int32_t shown[25], unused[25] = {};
  for (int i = 0; i < 25; ++i) shown[i] = i + 1;
  reorder_to_record(point_count, shown, unused);
  return std::vector<int>(shown, shown + std::max(0, std::min(point_count, 25)));
}

namespace {

struct Samples {
  std::vector<double> rx, ry, px, py;
};

Samples subset(const Samples& all, const std::vector<int>& indices) {
  Samples part;
  for (int i : indices) {
    part.rx.push_back(all.rx[i]), part.ry.push_back(all.ry[i]);
    part.px.push_back(all.px[i]), part.py.push_back(all.py[i]);
  }
  return part;
}

double miss(const AffineMap& m, const Samples& s, int i) {
  double x, y;
  apply(m, s.rx[i], s.ry[i], x, y);
  return std::hypot(x - s.px[i], y - s.py[i]);
}

// The map fitted on the trusted points other than `i`: how far it misses `i`,
// and how far it misses the others (sum of squares).
struct LeaveOut {
  double miss_of_point = 0;
  double others_squared = 0;
};

LeaveOut leave_out(const Samples& all, std::vector<int> trusted, int i) {
  trusted.erase(std::find(trusted.begin(), trusted.end(), i));
  const Samples others = subset(all, trusted);
  AffineMap map;
  LeaveOut result;
  if (!fit_affine(others.rx, others.ry, others.px, others.py, map)) return result;
  result.miss_of_point = miss(map, all, i);
  for (int j : trusted) result.others_squared += std::pow(miss(map, all, j), 2);
  return result;
}

}  // namespace

CalibrationFit fit_calibration(const SettingsRecord& record, int width, int height, double threshold) {
  CalibrationFit result;
  const int count = record.point_mode;
  if (grid_side(count) == 0) return result;

  std::vector<int> target_x, target_y;
  record_order_targets(count, width, height, target_x, target_y);
  Samples all;
  std::vector<int> trusted;
  for (int i = 0; i < count; ++i) {
    all.rx.push_back(load_le16(record.points[i].x));
    all.ry.push_back(load_le16(record.points[i].y));
    all.px.push_back(target_x[i]);
    all.py.push_back(target_y[i]);
    trusted.push_back(i);
  }

  // A touch off its target drags a plain least-squares fit towards itself and
  // so hides among its neighbours. The point whose removal leaves the others
  // agreeing best is set aside, one at a time, while the others miss it by
  // more than the threshold; five points are kept at least, so the map stays
  // over-determined and checked.
  while (trusted.size() > 5) {
    int best = -1;
    LeaveOut best_fit;
    for (int i : trusted) {
      const LeaveOut fit = leave_out(all, trusted, i);
      if (best < 0 || fit.others_squared < best_fit.others_squared) best = i, best_fit = fit;
    }
    if (best_fit.miss_of_point <= threshold) break;
    trusted.erase(std::find(trusted.begin(), trusted.end(), best));
  }

  const Samples kept = subset(all, trusted);
  if (!fit_affine(kept.rx, kept.ry, kept.px, kept.py, result.map)) return result;
  result.solved = true;
  result.points_fitted = static_cast<int>(trusted.size());
  const std::vector<int> numbers = target_numbers(count);
  for (int i = 0; i < count; ++i) {
    PointFit point{numbers[i], static_cast<int>(all.rx[i]), static_cast<int>(all.ry[i]), target_x[i], target_y[i], 0, 0, 0, false};
    apply(result.map, all.rx[i], all.ry[i], point.fitted_x, point.fitted_y);
    point.residual = miss(result.map, all, i);
    point.suspect = point.residual > threshold;
    result.points.push_back(point);
  }
  return result;
}
