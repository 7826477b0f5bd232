// Least-squares affine fit of a stored calibration and its residuals.
#include "fit.h"

#include <algorithm>
#include <cmath>

#include "affine_fit.h"
#include "layout.h"
#include "mistouch.h"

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

CalibrationFit fit_calibration(const SettingsRecord& record, int width, int height, double threshold) {
  CalibrationFit result;
  const int count = record.point_mode;
  if (grid_side(count) == 0) return result;

  std::vector<int> target_x, target_y;
  record_order_targets(count, width, height, target_x, target_y);
  std::vector<Touch> touches;
  for (int i = 0; i < count; ++i)
    touches.push_back({target_x[i], target_y[i], load_le16(record.points[i].x), load_le16(record.points[i].y)});

  // Kivo's own judgement of the run: the touches it would have asked again
  // are set aside, and the map rests on the rest.
  const MistouchVerdict verdict = judge_touches(touches, threshold);
  const auto named = [](const std::vector<int>& among, int i) {
    return std::find(among.begin(), among.end(), i) != among.end();
  };
  std::vector<double> rx, ry, px, py;
  for (int i = 0; i < count; ++i) {
    if (named(verdict.off, i)) continue;
    rx.push_back(touches[i].raw_x), ry.push_back(touches[i].raw_y);
    px.push_back(touches[i].target_x), py.push_back(touches[i].target_y);
  }
  if (!fit_affine(rx, ry, px, py, result.map)) return result;
  result.solved = true;
  result.points_fitted = static_cast<int>(rx.size());
  const std::vector<int> numbers = target_numbers(count);
  for (int i = 0; i < count; ++i) {
    const Touch& t = touches[i];
    PointFit point{numbers[i], t.raw_x, t.raw_y, t.target_x, t.target_y, 0, 0, 0, false};
    apply(result.map, t.raw_x, t.raw_y, point.fitted_x, point.fitted_y);
    point.residual = std::hypot(point.fitted_x - t.target_x, point.fitted_y - t.target_y);
    point.suspect = named(verdict.off, i) || named(verdict.unexplained, i);
    result.points.push_back(point);
  }
  return result;
}
