// The on-the-spot judgement of a touch far from its target, on panels whose
// raw axes are turned, mirrored or bent, and on touches that slip.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "layout.h"
#include "mistouch.h"

namespace {

// A panel: the raw point the controller reports for a screen pixel.
using Panel = std::function<void(double px, double py, int32_t* rx, int32_t* ry)>;

struct Screen {
  int width, height;
};

// A controller of 0..4095 on each axis over the whole screen, its axes as given.
Panel linear(const Screen& s, bool swap, bool mirror_x, bool mirror_y) {
  return [=](double px, double py, int32_t* rx, int32_t* ry) {
    double u = px / s.width, v = py / s.height;
    if (mirror_x) u = 1 - u;
    if (mirror_y) v = 1 - v;
    if (swap) std::swap(u, v);
    *rx = static_cast<int32_t>(std::lround(100 + 3900 * u));
    *ry = static_cast<int32_t>(std::lround(100 + 3900 * v));
  };
}

// A barrel distortion that moves the corners `percent` of the half diagonal outwards.
Panel barrel(const Screen& s, double percent) {
  return [=](double px, double py, int32_t* rx, int32_t* ry) {
    const double cx = s.width / 2.0, cy = s.height / 2.0;
    const double u = (px - cx) / cx, v = (py - cy) / cy;
    const double k = percent / 100 / 2;  // r^2 is 2 at the corners
    const double bend = 1 + k * (u * u + v * v);
    linear(s, false, false, false)(cx + u * bend * cx, cy + v * bend * cy, rx, ry);
  };
}

// A finger lands up to `reach` pixels from where it aims, the same way each run.
struct Finger {
  double reach;
  unsigned seed = 12345;
  double next() {
    seed = seed * 1103515245u + 12345u;
    return ((seed >> 8) % 2001) / 1000.0 - 1.0;
  }
  void land(const Panel& panel, double x, double y, int32_t* rx, int32_t* ry) {
    const double angle = 3.14159265 * next(), distance = reach * std::fabs(next());
    panel(x + distance * std::cos(angle), y + distance * std::sin(angle), rx, ry);
  }
};

// Runs the touches of a whole calibration, each aimed at `aim(k)`, and returns
// the targets whose first touch was judged far from them.
std::vector<int> refused_touches(int count, const Screen& s, const Panel& panel, Finger finger,
                                 const std::function<int(int)>& aim) {
  const Targets t = layout_targets(count, s.width, s.height);
  int32_t raw_x[kMaxPoints] = {}, raw_y[kMaxPoints] = {};
  std::vector<int> refused;
  for (int k = 0; k < count; ++k) {
    int32_t x, y;
    // A slip lands a little beside the other target, as a finger would.
    const int beside = aim(k) == k ? 0 : 3;
    finger.land(panel, t.x[aim(k)] + beside, t.y[aim(k)] + beside * 2 / 3, &x, &y);
    if (touched_far_from_target(count, t.x, t.y, raw_x, raw_y, k, x, y)) {
      refused.push_back(k);
      finger.land(panel, t.x[k], t.y[k], &x, &y);  // touched again, well
    }
    raw_x[k] = x, raw_y[k] = y;
  }
  return refused;
}

const Screen kScreens[] = {{800, 480}, {1024, 768}, {1920, 1080}, {3840, 2160}};
const int kCounts[] = {4, 9, 16, 25};

TEST(Mistouch, ATouchWithinFivePixelsIsNeverRefusedWhateverThePanel) {
  struct PanelCase {
    const char* name;
    Panel (*make)(const Screen&);
  };
  const PanelCase panels[] = {
      {"plain", [](const Screen& s) { return linear(s, false, false, false); }},
      {"axes swapped", [](const Screen& s) { return linear(s, true, false, false); }},
      {"x mirrored", [](const Screen& s) { return linear(s, false, true, false); }},
      {"both mirrored and swapped", [](const Screen& s) { return linear(s, true, true, true); }},
      {"3% barrel", [](const Screen& s) { return barrel(s, 3); }},
      {"6% barrel", [](const Screen& s) { return barrel(s, 6); }},
  };
  for (const PanelCase& p : panels) {
    for (const Screen& s : kScreens) {
      for (int count : kCounts) {
        SCOPED_TRACE(std::string(p.name) + " " + std::to_string(s.width) + "x" + std::to_string(s.height) + " " +
                     std::to_string(count) + " points");
        for (double reach : {0.0, 5.0})
          EXPECT_EQ(refused_touches(count, s, p.make(s), Finger{reach}, [](int k) { return k; }), std::vector<int>{});
      }
    }
  }
}

// A touch on another target is refused from the first one the earlier touches
// can judge: the 5th of 9, the 6th of 16, the 7th of 25; none of 4.
TEST(Mistouch, ATouchOnAnotherTargetIsRefusedOnceEarlierTouchesCanTell) {
  const Screen s = {1024, 768};
  struct JudgedCase {
    int count;
    int first_judged;  // 0-based; count when none is
  };
  const JudgedCase cases[] = {{4, 4}, {9, 4}, {16, 5}, {25, 6}};
  // A finger that lands exactly where it aims puts the first row of touches
  // on one line, which the map must not fold onto a far target.
  for (const Panel& panel : {linear(s, false, false, false), barrel(s, 3)}) {
    for (double reach : {0.0, 5.0}) {
      for (const JudgedCase& c : cases) {
        for (int slip = 1; slip < c.count; ++slip) {
          SCOPED_TRACE(std::to_string(c.count) + " points, target " + std::to_string(slip + 1) +
                       " touched where target 1 lies, within " + std::to_string(reach) + " px");
          const std::vector<int> refused =
              refused_touches(c.count, s, panel, Finger{reach}, [slip](int k) { return k == slip ? 0 : k; });
          EXPECT_EQ(refused, slip >= c.first_judged ? std::vector<int>{slip} : std::vector<int>{});
        }
      }
    }
  }
}

// A slip among the first touches, which nothing could judge yet, never makes
// a later good touch look off.
TEST(Mistouch, ASlipThatCouldNotBeJudgedNeverGetsAGoodTouchRefused) {
  const Screen s = {1024, 768};
  for (double reach : {0.0, 5.0}) {
    for (int count : {9, 16, 25}) {
      for (int slip = 0; slip < 4; ++slip) {
        for (int onto = 0; onto < count; ++onto) {
          if (onto == slip) continue;
          SCOPED_TRACE(std::to_string(count) + " points, target " + std::to_string(slip + 1) + " touched at target " +
                       std::to_string(onto + 1) + ", within " + std::to_string(reach) + " px");
          const std::vector<int> refused = refused_touches(count, s, linear(s, false, false, false), Finger{reach},
                                                           [=](int k) { return k == slip ? onto : k; });
          EXPECT_EQ(refused, std::vector<int>{});
        }
      }
    }
  }
}

}  // namespace
