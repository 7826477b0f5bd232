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
  bool suspect;               // a likely mis-touch (mistouch.h)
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

// Fits the record's points against the targets of a width x height area as
// Kivo judges a run's touches (judge_touches, mistouch.h; mistouch_threshold
// is the threshold Kivo uses): the map rests on the points not found off, and
// a suspect is a point found off, or one of points that disagree by more than
// `threshold` pixels where none can be singled out (four corners).
CalibrationFit fit_calibration(const SettingsRecord& record, int width, int height, double threshold);
