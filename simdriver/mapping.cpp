// Pixel-to-raw mapping and jitter of the simulated touch panel.
#include "mapping.h"

#include <algorithm>
#include <cmath>

namespace {

// Position along one side of the area, 0 at its first pixel, 1 at its last.
double along(double offset, int32_t size) { return size > 1 ? offset / (size - 1) : 0.0; }

int32_t to_raw(double fraction, const RawRange& range) {
  const double raw = range.min + fraction * (static_cast<double>(range.max) - range.min);
  return static_cast<int32_t>(std::clamp(std::lround(raw), static_cast<long>(range.min),
                                         static_cast<long>(range.max)));
}

}  // namespace

RawPoint map_to_raw(const PanelMapping& m, double pixel_x, double pixel_y) {
  double u = along(pixel_x - m.area.x, m.area.width);
  double v = along(pixel_y - m.area.y, m.area.height);
  if (m.bend_percent != 0) {
    // From the centre, -1 to 1 across the area; the squared distance is 1 at the corners.
    const double a = 2 * u - 1, b = 2 * v - 1;
    const double stretch = 1 + m.bend_percent / 100 * (a * a + b * b) / 2;
    u = (1 + a * stretch) / 2;
    v = (1 + b * stretch) / 2;
  }
  const bool clamped = !(u >= 0 && u <= 1 && v >= 0 && v <= 1);
  u = std::clamp(std::isnan(u) ? 0.0 : u, 0.0, 1.0);
  v = std::clamp(std::isnan(v) ? 0.0 : v, 0.0, 1.0);

  // (s, t): the press in the panel's own axes, its origin wherever the turn put it.
  double s = u, t = v;
  switch (m.rotation) {
    case Rotation::k0: break;
    case Rotation::k90: s = v; t = 1 - u; break;
    case Rotation::k180: s = 1 - u; t = 1 - v; break;
    case Rotation::k270: s = 1 - v; t = u; break;
  }
  if (m.invert_x) s = 1 - s;
  if (m.invert_y) t = 1 - t;
  return {to_raw(s, m.x_range), to_raw(t, m.y_range), clamped};
}

Jitter::Jitter(uint32_t seed, double pixels, NoiseShape shape)
    : engine_(seed), pixels_(pixels), shape_(shape) {}

double Jitter::unit() { return (engine_() >> 8) * (1.0 / 16777216.0); }

PixelOffset Jitter::next() {
  if (pixels_ <= 0) return {0, 0};
  if (shape_ == NoiseShape::kUniform) {
    const double dx = (2 * unit() - 1) * pixels_;
    const double dy = (2 * unit() - 1) * pixels_;
    return {dx, dy};
  }
  // Box-Muller; 1 - unit() lies in (0, 1], so the logarithm stays finite.
  const double radius = std::sqrt(-2 * std::log(1 - unit())) * pixels_;
  const double angle = 2 * M_PI * unit();
  return {radius * std::cos(angle), radius * std::sin(angle)};
}
