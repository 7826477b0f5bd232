// Least-squares affine fit of a stored calibration and its residuals.
#include "fit.h"

#include <algorithm>
#include <cmath>

#include "commit.h"
#include "layout.h"
#include "session.h"

namespace {

// Solves the 3x3 system m * v = r by Gaussian elimination with pivoting.
bool solve3(double m[3][3], double r[3], double v[3]) {
  for (int col = 0; col < 3; ++col) {
    int pivot = col;
    for (int row = col + 1; row < 3; ++row)
      if (std::fabs(m[row][col]) > std::fabs(m[pivot][col])) pivot = row;
    if (std::fabs(m[pivot][col]) < 1e-9) return false;
    for (int k = 0; k < 3; ++k) std::swap(m[col][k], m[pivot][k]);
    std::swap(r[col], r[pivot]);
    for (int row = 0; row < 3; ++row) {
      if (row == col) continue;
      const double factor = m[row][col] / m[col][col];
      for (int k = 0; k < 3; ++k) m[row][k] -= factor * m[col][k];
      r[row] -= factor * r[col];
    }
  }
  for (int i = 0; i < 3; ++i) v[i] = r[i] / m[i][i];
  return true;
}

}  // namespace

bool fit_affine(const std::vector<double>& raw_x, const std::vector<double>& raw_y,
                const std::vector<double>& pixel_x, const std::vector<double>& pixel_y, AffineMap& map) {
  // Normal equations over the basis (raw_x, raw_y, 1), centred for stability.
  const size_t n = raw_x.size();
  if (n < 3) return false;
  double mean_x = 0, mean_y = 0;
  for (size_t i = 0; i < n; ++i) mean_x += raw_x[i], mean_y += raw_y[i];
  mean_x /= n, mean_y /= n;
  double m[3][3] = {}, rx[3] = {}, ry[3] = {};
  for (size_t i = 0; i < n; ++i) {
    const double basis[3] = {raw_x[i] - mean_x, raw_y[i] - mean_y, 1.0};
    for (int j = 0; j < 3; ++j) {
      for (int k = 0; k < 3; ++k) m[j][k] += basis[j] * basis[k];
      rx[j] += basis[j] * pixel_x[i];
      ry[j] += basis[j] * pixel_y[i];
    }
  }
  double m2[3][3];
  for (int j = 0; j < 3; ++j)
    for (int k = 0; k < 3; ++k) m2[j][k] = m[j][k];
  double vx[3], vy[3];
  if (!solve3(m, rx, vx) || !solve3(m2, ry, vy)) return false;
  map = {vx[0], vx[1], vx[2] - vx[0] * mean_x - vx[1] * mean_y,
         vy[0], vy[1], vy[2] - vy[0] * mean_x - vy[1] * mean_y};
  return true;
}

void record_order_targets(int point_count, int width, int height, std::vector<int>& x, std::vector<int>& y) {
  // The layout lives in the session; a report has no other use for it.
  const CalSession saved = session;
  session.point_count = point_count;
  session.screen_width = width;
  session.screen_height = height;
  layout_targets();
  reorder_to_record(point_count, session.target_x, session.target_y);
  x.assign(session.target_x, session.target_x + point_count);
  y.assign(session.target_y, session.target_y + point_count);
  session = saved;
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

void apply(const AffineMap& m, double x, double y, double& out_x, double& out_y) {
  out_x = m.a * x + m.b * y + m.c;
  out_y = m.d * x + m.e * y + m.f;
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
