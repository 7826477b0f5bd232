// Judges a stored calibration: fits an affine map from the raw points to the
// pixels where the targets were shown and measures each point against it.
#pragma once

#include <vector>

#include "affine_fit.h"
#include "txdat.h"

struct PointFit {
  int target_number;  // the place in touch order: 1 is the target shown first
  int raw_x, raw_y;
  int target_x, target_y;    // pixel where the target was shown
  double fitted_x, fitted_y;  // where the map puts the raw point
  double residual;            // pixels between the two
  bool suspect;               // residual beyond the threshold
};

struct CalibrationFit {
  bool solved = false;  // false: fewer than three points not on one line
  AffineMap map{};
  int points_fitted = 0;  // the points the map rests on; the rest were set aside
  std::vector<PointFit> points;  // record order; target_number gives the touch order
};

// Target pixel positions of a point count on a width x height area, in the
// record's order (the layout Kivo shows, put into the order it stores).
void record_order_targets(int point_count, int width, int height, std::vector<int>& x, std::vector<int>& y);

// The target number (1 the first shown) of each record slot of a point count.
std::vector<int> target_numbers(int point_count);

// How far, in pixels, the map may miss a point before it is a likely
// mis-touch, unless txdat fit is told otherwise; the doctor judges by it too.
inline constexpr double kDefaultFitThreshold = 10.0;

// Fits the record's points against the targets of a width x height area,
// leaving out points the others disagree with, and marks every point that
// the map misses by more than `threshold` pixels.
CalibrationFit fit_calibration(const SettingsRecord& record, int width, int height, double threshold);
