// Check points, errors, the verdict and the run's stages.
#include "check.h"

#include <cmath>

std::vector<CheckPoint> layout_check_points(int count, int x0, int y0, int width, int height) {
  std::vector<CheckPoint> points;
  if (count == 5) {
    // Multiplying before dividing loses less to rounding: for a width of 1366, 3 * width / 4 gives
    // 1024, where 3 * (width / 4) would give 1023.
    const int32_t left = width / 4, right = 3 * width / 4, top = height / 4, bottom = 3 * height / 4;
    points = {{left, top}, {right, top}, {right, bottom}, {left, bottom}, {width / 2, height / 2}};
  } else if (count == 9) {
    // The odd sixths are the middles of three equal bands; a width of 1024 gives 170, 512 and 853.
    for (int row : {1, 3, 5}) {
      for (int column : {1, 3, 5}) points.push_back({width * column / 6, height * row / 6});
    }
  }
  // Points are laid out from a corner at 0, then moved to the monitor's place among the root
  // pixels, where touches are reported.
  for (CheckPoint& p : points) {
    p.x += x0;
    p.y += y0;
  }
  return points;
}

int text_pixels(int pixels, int width, int height) {
  constexpr int kBaseWidth = 1024, kBaseHeight = 768;
  // The smaller ratio, in whole-number arithmetic: width/1024 against height/768.
  const bool by_width = static_cast<long>(width) * kBaseHeight <= static_cast<long>(height) * kBaseWidth;
  // On 3840x2160 the height ratio is smaller, so 20 pixels become 20 * 2160 / 768 = 56.
  const long scaled = by_width ? static_cast<long>(pixels) * width / kBaseWidth
                               : static_cast<long>(pixels) * height / kBaseHeight;
  return scaled > pixels ? static_cast<int>(scaled) : pixels;
}

int32_t error_tenths(const CheckPoint& cross, const CheckPoint& touch) {
  // Converting before subtracting keeps far-apart coordinates from overflowing.
  const double dx = static_cast<double>(touch.x) - cross.x, dy = static_cast<double>(touch.y) - cross.y;
  return static_cast<int32_t>(std::lround(10.0 * std::sqrt(dx * dx + dy * dy)));
}

Verdict judge(const std::vector<CheckedTouch>& touches, int32_t limit) {
  Verdict verdict;
  verdict.limit = limit;
  for (size_t i = 0; i < touches.size(); ++i) {
    // A strict comparison keeps the first of equal errors.
    if (touches[i].error_tenths > verdict.largest_tenths) {
      verdict.largest_tenths = touches[i].error_tenths;
      verdict.worst = static_cast<int>(i);
    }
  }
  // With a limit of 10, an error of 100 tenths is good and 101 is not.
  verdict.good = static_cast<int64_t>(verdict.largest_tenths) <= static_cast<int64_t>(limit) * 10;
  return verdict;
}

Step take_touch(VerifyRun& run, const CheckPoint& where) {
  switch (run.stage) {
    case Stage::kChecking: {
      if (run.touches.size() >= run.crosses.size()) return Step::kIgnored;
      // The number of touches taken is also the index of the cross now shown.
      const CheckPoint& cross = run.crosses[run.touches.size()];
      run.touches.push_back({cross, where, error_tenths(cross, where)});
      if (run.touches.size() < run.crosses.size()) return Step::kNextCross;
      run.stage = Stage::kVerdict;
      return Step::kVerdict;
    }
    case Stage::kVerdict:
      run.stage = Stage::kClosed;
      return Step::kClose;
    case Stage::kClosed:
      break;
  }
  return Step::kIgnored;
}

void close_run(VerifyRun& run) { run.stage = Stage::kClosed; }

int exit_status(const VerifyRun& run) {
  // Without the test for empty crosses, a run with none would be judged good.
  if (run.crosses.empty() || run.touches.size() < run.crosses.size()) return kExitStopped;
  return judge(run.touches, run.limit).good ? kExitGood : kExitCalibrateAgain;
}
