// What kivo-verify measures and concludes: where the check points lie, how far
// each touch landed from its cross, and the verdict. Plain arithmetic, no toolkit.
#pragma once

#include <cstdint>
#include <vector>

#include "verify_status.h"

// Texts keep at least this many pixels from every check point.
inline constexpr int kTextClearance = 40;

struct CheckPoint {
  int32_t x = 0, y = 0;
};

// The check points of a monitor at (x0, y0) of width by height root pixels,
// in the order they are shown: for 5, the four quarter points clockwise from
// the top-left and then the centre; for 9, the 3x3 grid at the sixths, rows
// from the top, each from the left. Empty for any other count.
std::vector<CheckPoint> layout_check_points(int count, int x0, int y0, int width, int height);

// The texts' size on a monitor of width by height pixels: `pixels` on
// 1024x768 and below, grown with the smaller of the two ratios above it, so
// the verdict reads from as far on a 4K panel as on a small one.
int text_pixels(int pixels, int width, int height);

// The distance from cross to touch in tenths of a pixel, rounded to the
// nearest tenth: the figure that is printed is the figure that is judged.
int32_t error_tenths(const CheckPoint& cross, const CheckPoint& touch);

struct CheckedTouch {
  CheckPoint cross, touch;
  int32_t error_tenths = 0;
};

struct Verdict {
  bool good = false;
  int worst = 0;  // index of the first touch with the largest error
  int32_t largest_tenths = 0;
  int32_t limit = 0;  // whole pixels
};

// Good when no touch landed farther than limit pixels from its cross.
Verdict judge(const std::vector<CheckedTouch>& touches, int32_t limit);

// A run of the check: the crosses, where the touches landed, and what the
// screen shows. Checking shows one cross (the next untouched one); after the
// last touch the verdict shows every cross until a touch, a key or its time
// closes the window.
enum class Stage { kChecking, kVerdict, kClosed };

struct VerifyRun {
  std::vector<CheckPoint> crosses;
  std::vector<CheckedTouch> touches;  // in the order of the crosses
  int32_t limit = 10;
  Stage stage = Stage::kChecking;
};

enum class Step {
  kNextCross,  // the touch was taken; the next cross is shown
  kVerdict,    // it was the last touch; the verdict is shown
  kClose,      // the touch closed the verdict
  kIgnored,    // the run is over
};

// A button press at root position `where`.
Step take_touch(VerifyRun& run, const CheckPoint& where);
// Escape, the window's end, a signal or the idle time: the run ends, with
// whatever was judged so far.
void close_run(VerifyRun& run);
// 0 or 1 once every cross was touched, else kExitStopped.
int exit_status(const VerifyRun& run);
