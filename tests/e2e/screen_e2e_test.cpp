// What the shipped Kivo puts on the screen: one mark on white, its glide, the
// hidden pointer, and its place above everything under a window manager.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "harness.h"
#include "kivo_fixture.h"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

// A mark reaches 40 px from its centre; one more pixel of slack for the ring.
constexpr int kMarkReach = 41;

::testing::AssertionResult shows_one_mark_at(const Image& screen, const Point& target) {
  int red = 0, blue = 0;
  for (int y = 0; y < screen.height; ++y) {
    for (int x = 0; x < screen.width; ++x) {
      const uint32_t colour = screen.at(x, y);
      if (colour == kWhite) continue;
      const int reach = std::max(std::abs(x - target.x), std::abs(y - target.y));
      std::ostringstream where;
      where << "pixel (" << x << ", " << y << ") is " << std::hex << colour << std::dec << ", "
            << reach << " px from the target (" << target.x << ", " << target.y << ")";
      if (colour != kRed && colour != kBlue) {
        return ::testing::AssertionFailure() << where.str() << ": neither red nor blue";
      }
      if (reach > kMarkReach) return ::testing::AssertionFailure() << where.str();
      if (colour == kRed && reach > 2) {
        return ::testing::AssertionFailure() << where.str() << ": red outside the cross";
      }
      (colour == kRed ? red : blue)++;
    }
  }
  if (red == 0) return ::testing::AssertionFailure() << "no red cross at the target";
  if (blue == 0) return ::testing::AssertionFailure() << "no blue triangles or ring";
  return ::testing::AssertionSuccess();
}

class Screen : public KivoTest {};

TEST_F(Screen, OneMarkOnWhiteGlidesToTheNextTargetWithThePointerHidden) {
  ASSERT_NO_FATAL_FAILURE(start_x());
  ASSERT_TRUE(
      run_tool({"xdotool", "mousemove", "512", "384"}, display_name(), scratch() + "/xdotool")
          .exited);
  ASSERT_FALSE(cursor_invisible(display())) << "the bare screen's own pointer should show";

  launch({"4"});
  const std::vector<Point> targets = shown_targets(4);
  ASSERT_TRUE(wait_first_frame(targets[0]));
  Image first;
  ASSERT_TRUE(wait_until(
      [&] {
        first = grab_screen(display());
        return first.at(targets[0].x, targets[0].y) == kRed;
      },
      Millis(5000)));
  EXPECT_TRUE(shows_one_mark_at(first, targets[0]));
  EXPECT_TRUE(wait_until([&] { return cursor_invisible(display()); }, Millis(3000)))
      << "the pointer shows over the calibration window";

  ASSERT_NO_FATAL_FAILURE(touch(targets[0], Sample{1500, 1600, 0}));
  const auto touched = Clock::now();
  EXPECT_TRUE(wait_until([&] { return area_white(display(), targets[0].x, targets[0].y, 2); },
                         Millis(1000)))
      << "the glide did not begin";
  ASSERT_TRUE(wait_resting(targets[1], Millis(8000)));
  const auto glide = std::chrono::duration_cast<Millis>(Clock::now() - touched);
  // 20 ticks of 75 ms, and the first pulse frame after them.
  EXPECT_GE(glide.count(), 1300);
  EXPECT_LE(glide.count(), 5000);
  EXPECT_TRUE(shows_one_mark_at(grab_screen(display()), targets[1]))
      << "after the glide only the mark at the next target may show";
  EXPECT_TRUE(cursor_invisible(display()));
}

struct OnTopCase {
  const char* name;
  bool other_window_first;  // else it appears while the calibration runs
};
void PrintTo(const OnTopCase& row, std::ostream* out) { *out << row.name; }

const OnTopCase kOnTopCases[] = {
    {"always_on_top_window_already_there", true},
    // A window that maps later takes the focus; openbox then lowers the
    // unfocused full-screen window to the keep-above layer, where the newer
    // window wins. Kivo does not fight the window manager for the focus.
};

class UnderWindowManager : public KivoTest, public ::testing::WithParamInterface<OnTopCase> {
 protected:
  // A green window that asks the window manager to keep it on top.
  Window show_always_on_top_window() {
    const Window window = make_plain_window(display(), kOtherX, kOtherY, 400, 300, 0x00ff00);
    EXPECT_TRUE(wait_until([&] { return is_viewable(display(), window); }, Millis(5000)))
        << "the window manager never mapped the other window";
    ask_window_state(display(), window, "_NET_WM_STATE_ABOVE");
    EXPECT_TRUE(wait_until(
        [&] { return has_window_state(display(), window, "_NET_WM_STATE_ABOVE"); }, Millis(5000)));
    return window;
  }

  // Kivo holds the spot, in the real stacking and in the picture.
  bool kivo_on_top(Window kivo) {
    return top_level_at(display(), kOtherCentreX, kOtherCentreY) == top_level_of(display(), kivo) &&
           area_white(display(), kOtherCentreX, kOtherCentreY, 100);
  }

  static constexpr int kOtherX = 300, kOtherY = 250;
  static constexpr int kOtherCentreX = 500, kOtherCentreY = 400;
};

TEST_P(UnderWindowManager, CoversTheScreenAboveAnAlwaysOnTopWindow) {
  ASSERT_NO_FATAL_FAILURE(start_x());
  ASSERT_NO_FATAL_FAILURE(start_window_manager());
  Window other = 0;
  if (GetParam().other_window_first) other = show_always_on_top_window();

  const std::string before = recognisable_record();
  ASSERT_NO_FATAL_FAILURE(store_default_settings(before));
  launch({"4"});
  const std::vector<Point> targets = shown_targets(4);
  ASSERT_TRUE(wait_first_frame(targets[0]));
  const Window kivo = wait_kivo_window();
  ASSERT_NE(kivo, 0u);
  std::optional<Geometry> geometry;
  EXPECT_TRUE(wait_until(
      [&] {
        geometry = root_geometry(display(), kivo);
        return geometry && geometry->x == 0 && geometry->y == 0 &&
               geometry->width == kScreenWidth && geometry->height == kScreenHeight;
      },
      Millis(5000)))
      << "window at (" << (geometry ? geometry->x : -1) << ", " << (geometry ? geometry->y : -1)
      << ") " << (geometry ? geometry->width : -1) << "x" << (geometry ? geometry->height : -1);
  if (!GetParam().other_window_first) other = show_always_on_top_window();
  EXPECT_TRUE(wait_until([&] { return kivo_on_top(kivo); }, Millis(5000)))
      << "the always-on-top window shows over the calibration";

  // The other window raises itself; the state request sent after the raise
  // shows once the window manager has dealt with both.
  raise_window(display(), other);
  ask_window_state(display(), other, "_NET_WM_STATE_SKIP_TASKBAR");
  ASSERT_TRUE(
      wait_until([&] { return has_window_state(display(), other, "_NET_WM_STATE_SKIP_TASKBAR"); },
                 Millis(5000)));
  EXPECT_TRUE(kivo_on_top(kivo)) << "the always-on-top window came up over the calibration";

  const std::vector<Sample> samples = distinct_samples(4, 2);
  ASSERT_NO_FATAL_FAILURE(touch_all(targets, samples));
  const Finished done = finish_kivo();
  ASSERT_TRUE(done.exited) << done.err;
  EXPECT_EQ(done.status, 0);
  expect_committed(kDefaultSettings, calibrated_record(before, 4, samples), 0644);
}

INSTANTIATE_TEST_SUITE_P(, UnderWindowManager, ::testing::ValuesIn(kOnTopCases), RowName());

}  // namespace
}  // namespace e2e
