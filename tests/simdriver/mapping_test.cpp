// The simulated panel's mapping from screen pixels to raw units, and its jitter.
#include "mapping.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// A 101-pixel square at (50, 50): every 10 pixels are 100 raw x units and
// 200 raw y units, so each expectation can be checked by hand.
PanelMapping square() {
  PanelMapping m;
  // 101 pixels make 100 steps between the first and the last, so pixel 150 lands exactly on the
  // range's maximum: (150 - 50) / 100 * 1000 = 1000.
  m.area = {50, 50, 101, 101};
  m.x_range = {0, 1000};
  m.y_range = {0, 2000};
  return m;
}

// One row of the table: a pixel, the raw point expected for it, and whether the pixel lay outside
// the area and was pulled to its edge.
struct MappingCase {
  const char* what;
  PanelMapping mapping;
  double pixel_x, pixel_y;
  int32_t raw_x, raw_y;
  bool clamped;
};

// Works on its own copy, so the caller's mapping stays as it was. An inversion left out is set to
// false, not kept from `m`.
PanelMapping with(PanelMapping m, Rotation rotation, bool invert_x = false, bool invert_y = false) {
  m.rotation = rotation;
  m.invert_x = invert_x;
  m.invert_y = invert_y;
  return m;
}

// 1024 pixels make 1023 steps over 4094 raw units, so pixel 512 gives 1 + 512 / 1023 * 4094 =
// 2050.001, rounded to 2050. Down the screen, 384 gives 1 + 384 / 767 * 4094 = 2050.67, rounded to
// 2051.
PanelMapping screen_1024x768() {
  PanelMapping m;  // the default range 1..4095
  m.area = {0, 0, 1024, 768};
  return m;
}

TEST(MapToRaw, KnownPixelsGiveTheExpectedRawNumbers) {
  const PanelMapping plain = square();
  PanelMapping single_pixel = square();
  // One pixel leaves zero steps to divide by; the row below expects the minimum of both ranges.
  single_pixel.area = {50, 50, 1, 1};
  // Pixel (60, 70) lies 0.1 across and 0.2 down. Turned by 90 degrees, raw x is 0.2 * 1000 = 200
  // and raw y is (1 - 0.1) * 2000 = 1800. Inversion works on the panel's axes after the turn, so
  // inverting x then changes 200 to 800.
  const std::vector<MappingCase> cases = {
      {"first pixel", plain, 50, 50, 0, 0, false},
      {"last pixel", plain, 150, 150, 1000, 2000, false},
      {"inside", plain, 60, 70, 100, 400, false},
      {"rounds down", plain, 55.04, 50, 50, 0, false},
      {"rounds up", plain, 55.06, 50, 51, 0, false},
      // The panel turned 90 degrees clockwise: its x follows the screen's y
      // downwards, its y the screen's x leftwards.
      {"rotate 90", with(plain, Rotation::k90), 60, 70, 200, 1800, false},
      {"rotate 180", with(plain, Rotation::k180), 60, 70, 900, 1600, false},
      {"rotate 270", with(plain, Rotation::k270), 60, 70, 800, 200, false},
      {"rotate 90, first pixel", with(plain, Rotation::k90), 50, 50, 0, 2000, false},
      {"invert x", with(plain, Rotation::k0, true), 60, 70, 900, 400, false},
      {"invert y", with(plain, Rotation::k0, false, true), 60, 70, 100, 1600, false},
      {"invert both", with(plain, Rotation::k0, true, true), 60, 70, 900, 1600, false},
      {"invert after rotating", with(plain, Rotation::k90, true), 60, 70, 800, 1800, false},
      {"left of and above the area", plain, 0, 0, 0, 0, true},
      {"right of the area", plain, 500, 60, 1000, 200, true},
      {"below the area, rotated", with(plain, Rotation::k270), 60, 900, 0, 200, true},
      {"one-pixel area", single_pixel, 50, 50, 0, 0, false},
      {"whole screen, top-left", screen_1024x768(), 0, 0, 1, 1, false},
      {"whole screen, centre", screen_1024x768(), 512, 384, 2050, 2051, false},
      {"whole screen, bottom-right", screen_1024x768(), 1023, 767, 4095, 4095, false},
  };
  for (const MappingCase& c : cases) {
    SCOPED_TRACE(c.what);
    const RawPoint raw = map_to_raw(c.mapping, c.pixel_x, c.pixel_y);
    EXPECT_EQ(raw.x, c.raw_x);
    EXPECT_EQ(raw.y, c.raw_y);
    EXPECT_EQ(raw.clamped, c.clamped);
  }
}

TEST(MapToRaw, StaysInsideTheRangeWhateverThePixel) {
  PanelMapping m = square();
  m.x_range = {1, 4095};
  // Only two values wide, so a result off by a single unit at either end shows.
  m.y_range = {300, 301};
  for (Rotation rotation : {Rotation::k0, Rotation::k90, Rotation::k180, Rotation::k270}) {
    m.rotation = rotation;
    for (double p : {-1e9, -0.4, 49.6, 100.0, 150.4, 1e9, static_cast<double>(NAN)}) {
      // The second coordinate mirrors the first about 100, so the two leave the area on opposite
      // sides: 49.6 pairs with 150.4, both less than half a pixel out. NaN makes both coordinates
      // NaN.
      const RawPoint raw = map_to_raw(m, p, 200 - p);
      EXPECT_GE(raw.x, 1);
      EXPECT_LE(raw.x, 4095);
      EXPECT_GE(raw.y, 300);
      EXPECT_LE(raw.y, 301);
    }
  }
}

// A bent panel: the centre stays, a corner moves the percentage of its
// distance from the centre outwards (inwards when negative), a point between
// in proportion to its squared distance; turning or mirroring the panel
// bends the same places the same way.
TEST(MapToRaw, ABentPanelMovesTheCornersAndKeepsTheCentre) {
  PanelMapping m;
  m.area = {0, 0, 801, 401};  // centre (400, 200), corner 400 and 200 px away
  m.x_range = {0, 8000};      // 10 raw units a pixel
  m.y_range = {0, 8000};      // 20 raw units a pixel
  struct BendCase {
    double percent;
    double pixel_x, pixel_y;
    int32_t raw_x, raw_y;
  };
  const BendCase cases[] = {
      {1, 400, 200, 4000, 4000},  // the centre
      {1, 800, 0, 8000, 0},       // a corner, 4 px beyond the area: its edge
      // 3/4 of the way out in x, 1/2 in y: a squared distance of 0.40625 of a corner's
      {1, 700, 100, 7012, 1992},
      {-1, 700, 100, 6988, 2008},
      {-2, 800, 400, 7920, 7920},  // a corner 2% inwards: 8 px and 4 px, 80 raw units each
      {-1, 400, 0, 4000, 20},      // the middle of an edge: half the squared distance, 0.5% (1 px)
  };
  for (const BendCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.percent) + "% at " + std::to_string(c.pixel_x) + "," + std::to_string(c.pixel_y));
    m.bend_percent = c.percent;
    m.rotation = Rotation::k0;
    const RawPoint plain = map_to_raw(m, c.pixel_x, c.pixel_y);
    EXPECT_EQ(plain.x, c.raw_x);
    EXPECT_EQ(plain.y, c.raw_y);
    m.rotation = Rotation::k180;
    const RawPoint turned = map_to_raw(m, c.pixel_x, c.pixel_y);
    EXPECT_EQ(turned.x, 8000 - c.raw_x);
    EXPECT_EQ(turned.y, 8000 - c.raw_y);
  }
}

// Each call builds a new Jitter, so equal arguments start from the same state and their results
// can be compared draw by draw.
std::vector<PixelOffset> draws(uint32_t seed, double pixels, NoiseShape shape, int count) {
  Jitter jitter(seed, pixels, shape);
  std::vector<PixelOffset> out;
  for (int i = 0; i < count; ++i) out.push_back(jitter.next());
  return out;
}

TEST(Jitter, TheSameSeedRepeatsTheOffsetsAndAnotherSeedDoesNot) {
  for (NoiseShape shape : {NoiseShape::kUniform, NoiseShape::kGaussian}) {
    const auto first = draws(7, 3, shape, 50), again = draws(7, 3, shape, 50);
    const auto other = draws(8, 3, shape, 50);
    int differ = 0;
    for (size_t i = 0; i < first.size(); ++i) {
      EXPECT_EQ(first[i].dx, again[i].dx);
      EXPECT_EQ(first[i].dy, again[i].dy);
      // A draw counts when either axis differs. One such draw is enough, since two seeds may agree
      // now and then by chance.
      if (first[i].dx != other[i].dx || first[i].dy != other[i].dy) ++differ;
    }
    EXPECT_GT(differ, 0);
  }
}

TEST(Jitter, UniformOffsetsStayWithinTheBoundAndFillIt) {
  const double bound = 2.5;
  double low_x = 0, high_x = 0, low_y = 0, high_y = 0;
  for (const PixelOffset& o : draws(12345, bound, NoiseShape::kUniform, 5000)) {
    // ASSERT ends the test at the first offset out of bounds, instead of reporting up to 5000 of
    // them.
    ASSERT_GE(o.dx, -bound);
    ASSERT_LE(o.dx, bound);
    ASSERT_GE(o.dy, -bound);
    ASSERT_LE(o.dy, bound);
    low_x = std::min(low_x, o.dx), high_x = std::max(high_x, o.dx);
    low_y = std::min(low_y, o.dy), high_y = std::max(high_y, o.dy);
  }
  // Both signs on both axes, nearly to the bound: not one-sided, not stuck.
  EXPECT_LT(low_x, -0.95 * bound);
  // 0.95 * 2.5 is 2.375. The strip beyond it is 2.5% of the whole width, so about 125 of 5000 even
  // draws should fall there.
  EXPECT_GT(high_x, 0.95 * bound);
  EXPECT_LT(low_y, -0.95 * bound);
  EXPECT_GT(high_y, 0.95 * bound);
}

TEST(Jitter, GaussianOffsetsHaveTheGivenSpread) {
  const double sigma = 4;
  const auto all = draws(99, sigma, NoiseShape::kGaussian, 20000);
  double sum_x = 0, sum_y = 0, square_x = 0, square_y = 0, cross = 0;
  for (const PixelOffset& o : all) {
    sum_x += o.dx, sum_y += o.dy;
    square_x += o.dx * o.dx, square_y += o.dy * o.dy, cross += o.dx * o.dy;
  }
  const double n = static_cast<double>(all.size());
  EXPECT_NEAR(sum_x / n, 0, 0.1);
  EXPECT_NEAR(sum_y / n, 0, 0.1);
  // The root mean square equals the spread only when the mean is near zero, which the two checks
  // above establish. Sigma applies to each axis, not to the length of the offset.
  EXPECT_NEAR(std::sqrt(square_x / n), sigma, 0.1);
  EXPECT_NEAR(std::sqrt(square_y / n), sigma, 0.1);
  EXPECT_NEAR(cross / n, 0, 0.2);  // the axes jitter independently
}

TEST(Jitter, NoNoiseMeansNoOffset) {
  for (NoiseShape shape : {NoiseShape::kUniform, NoiseShape::kGaussian})
    for (const PixelOffset& o : draws(1, 0, shape, 20)) {
      // The comparison is exact, as noise of size zero must leave a pixel untouched in both
      // shapes; a negative zero would also pass.
      EXPECT_EQ(o.dx, 0);
      EXPECT_EQ(o.dy, 0);
    }
}

}  // namespace
