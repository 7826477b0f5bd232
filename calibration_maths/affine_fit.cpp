// Least-squares affine map from raw controller points to screen pixels.
#include "affine_fit.h"

#include <algorithm>
#include <cmath>

namespace {

// Solves the 3x3 system m * v = r by Gaussian elimination with pivoting.
bool solve3(double m[3][3], double r[3], double v[3]) {
  for (int col = 0; col < 3; ++col) {
    int pivot = col;
    for (int row = col + 1; row < 3; ++row)
      if (std::fabs(m[row][col]) > std::fabs(m[pivot][col])) pivot = row;
    // A column with no usable pivot means the equations don't fix all three unknowns; v is then
    // left unset, while m and r may already be changed.
    if (std::fabs(m[pivot][col]) < 1e-9) return false;
    for (int k = 0; k < 3; ++k) std::swap(m[col][k], m[pivot][k]);
    std::swap(r[col], r[pivot]);
    // Clearing the rows above the pivot as well as below leaves m diagonal, so one division per
    // row finishes the solution.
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

bool fit_affine(const std::vector<double>& raw_x, const std::vector<double>& raw_y, const std::vector<double>& pixel_x,
                const std::vector<double>& pixel_y, AffineMap& map) {
  // Normal equations over the basis (raw_x, raw_y, 1), centred for stability.
  const size_t n = raw_x.size();
  // Each axis has three unknowns, so fewer points can't fix them; this also keeps an empty input
  // from dividing by zero below.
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
  // solve3 overwrites its matrix, so the y solve needs its own copy, taken before the x solve.
  double m2[3][3];
  for (int j = 0; j < 3; ++j)
    for (int k = 0; k < 3; ++k) m2[j][k] = m[j][k];
  double vx[3], vy[3];
  if (!solve3(m, rx, vx) || !solve3(m2, ry, vy)) return false;
  // Undoes the centring: vx[2] is the pixel at the mean raw point. With vx = {2, 0, 500} and
  // mean_x = 100, c is 300, and raw 100 maps back to 500.
  map = {vx[0], vx[1], vx[2] - vx[0] * mean_x - vx[1] * mean_y, vy[0], vy[1], vy[2] - vy[0] * mean_x - vy[1] * mean_y};
  return true;
}

// x and y are taken by value, so the outputs may be the caller's own input variables.
void apply(const AffineMap& m, double x, double y, double& out_x, double& out_y) {
  out_x = m.a * x + m.b * y + m.c;
  out_y = m.d * x + m.e * y + m.f;
}
