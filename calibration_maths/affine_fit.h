// The affine map a calibration fixes: raw controller units to screen pixels,
// fitted by least squares. txdat fit and Kivo's judgement of a touch share it.
#pragma once

#include <vector>

struct AffineMap {
  // pixel_x = a * raw_x + b * raw_y + c; pixel_y = d * raw_x + e * raw_y + f
  double a, b, c, d, e, f;
};

// Least-squares affine map, or nothing when the points do not span the plane.
bool fit_affine(const std::vector<double>& raw_x, const std::vector<double>& raw_y, const std::vector<double>& pixel_x,
                const std::vector<double>& pixel_y, AffineMap& map);

// Where the map puts a raw point.
void apply(const AffineMap& m, double x, double y, double& out_x, double& out_y);
