// Where a press on the screen lands on the simulated touch panel: screen
// pixels to the controller's raw units, and the jitter a finger adds.
#pragma once

#include <cstdint>
#include <random>

#include "screen_rect.h"

// Inclusive raw interval of one controller axis; min < max.
struct RawRange {
  int32_t min, max;
};

// The screen rectangle the panel covers.
using PanelArea = ScreenRect;

// How far the panel is turned clockwise against the screen.
enum class Rotation { k0, k90, k180, k270 };

struct PanelMapping {
  PanelArea area{0, 0, 1, 1};
  RawRange x_range{1, 4095};  // 0 is left out: Kivo takes a 0 as "no sample"
  RawRange y_range{1, 4095};
  Rotation rotation = Rotation::k0;
  // Applied after the rotation, to the controller's own axes.
  bool invert_x = false;
  bool invert_y = false;
  // A panel that is not quite linear, as a resistive one bends towards its
  // edges: a press lands this many percent of its distance from the area's
  // centre further out at the corners (inwards when negative), in proportion
  // to its squared distance from the centre, and not at all at the centre.
  double bend_percent = 0;
};

struct RawPoint {
  int32_t x, y;
  bool clamped;  // the point lay outside the area and was pulled onto its edge
};

// The raw sample for a press at (pixel_x, pixel_y). The area's first pixel
// gives the range's first value and its last pixel the last one; fractional
// pixels (from jitter) map in between, rounded to the nearest raw unit.
RawPoint map_to_raw(const PanelMapping& mapping, double pixel_x, double pixel_y);

enum class NoiseShape { kUniform, kGaussian };

struct PixelOffset {
  double dx, dy;
};

// Reproducible jitter: the same seed gives the same offsets on every build,
// since only the engine's raw output (fixed by the standard) is used.
class Jitter {
 public:
  // Uniform: each axis in [-pixels, pixels). Gaussian: standard deviation `pixels`.
  Jitter(uint32_t seed, double pixels, NoiseShape shape);
  PixelOffset next();

 private:
  double unit();  // [0, 1)
  std::mt19937 engine_;
  double pixels_;
  NoiseShape shape_;
};
