// The judgement of a mis-touch, on panels whose raw axes are turned, mirrored
// or bent, and on touches that slip: on the spot, where a run refuses only a
// touch the judgement names alone, and once every target has its touch.
#include <gtest/gtest.h>

#include <algorithm>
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

// A controller of `units` raw units on its first axis and `second_units` on
// its second, from 100 on, over the whole screen, its axes as given.
Panel controller(const Screen& s, int units, int second_units, bool swap, bool mirror_x, bool mirror_y) {
  return [=](double px, double py, int32_t* rx, int32_t* ry) {
    double u = px / s.width, v = py / s.height;
    if (mirror_x) u = 1 - u;
    if (mirror_y) v = 1 - v;
    if (swap) std::swap(u, v);
    *rx = static_cast<int32_t>(std::lround(100 + units * u));
    *ry = static_cast<int32_t>(std::lround(100 + second_units * v));
  };
}

// A controller of 0..4095 on each axis over the whole screen, its axes as given.
Panel linear(const Screen& s, bool swap, bool mirror_x, bool mirror_y) {
  return controller(s, 3900, 3900, swap, mirror_x, mirror_y);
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

bool holds(const std::vector<int>& touches, int i) {
  return std::find(touches.begin(), touches.end(), i) != touches.end();
}

// Which touches a run asks again, and when.
struct Asked {
  std::vector<int> on_the_spot;  // refused at once: the judgement of the touches so far names it alone
  std::vector<int> at_the_end;   // named once every target has its touch
  bool agreed = false;           // in the end none was off: the run stores
};

// Runs the touches of a whole calibration, each aimed at `aim(k)`; a touch
// asked again is touched again, well. A retouch that lands where the refused
// touch did is the panel's bend and is never named again; any other is
// judged as the first was.
Asked asked_touches(int count, const Screen& s, const Panel& panel, Finger finger, const std::function<int(int)>& aim) {
  const Targets t = layout_targets(count, s.width, s.height);
  const double threshold = mistouch_threshold(s.width, s.height);
  std::vector<Touch> touches;
  Asked asked;
  const auto touch = [&](int k, int at) {
    int32_t x, y;
    // A slip lands a little beside the other target, as a finger would.
    const int beside = at == k ? 0 : 3;
    finger.land(panel, t.x[at] + beside, t.y[at] + beside * 2 / 3, &x, &y);
    return Touch{t.x[k], t.y[k], x, y};
  };
  const auto ask_again = [&](int k, std::vector<int>* when) {
    when->push_back(k);
    Touch retouch = touch(k, k);
    std::vector<Touch> others = touches;
    others.erase(others.begin() + k);
    retouch.bent_here = lands_where_refused(others, touches[k], retouch);
    touches[k] = retouch;
  };
  // A target asked twice fails the tests below; a third time would end the run.
  const auto asked_twice = [](const std::vector<int>& when, int k) {
    return std::count(when.begin(), when.end(), k) > 1;
  };
  for (int k = 0; k < count; ++k) {
    touches.push_back(touch(k, aim(k)));
    while (k < count - 1 && !asked_twice(asked.on_the_spot, k) &&
           holds(judge_touches(touches, threshold).surely_off, k))
      ask_again(k, &asked.on_the_spot);
  }
  for (MistouchVerdict v; !(v = judge_touches(touches, threshold)).off.empty();) {
    const int first = *std::min_element(v.off.begin(), v.off.end());
    if (asked_twice(asked.at_the_end, first)) return asked;
    ask_again(first, &asked.at_the_end);
  }
  asked.agreed = true;
  return asked;
}

const Screen kScreens[] = {{800, 480}, {1024, 768}, {1920, 1080}, {3840, 2160}};
const int kCounts[] = {4, 9, 16, 25};

TEST(Mistouch, ATouchWithinFivePixelsIsStoredAndAskedAtMostOnceWhateverThePanel) {
  struct PanelCase {
    const char* name;
    Panel (*make)(const Screen&);
    int widest;  // the largest screen width on which no touch is asked again
  };
  // A bend of 3% moves a corner 19 px on 1024x768 and 66 px on 3840x2160.
  // The threshold allows for a bend of 1%: the touches of a panel bent 3% on
  // 3840x2160, or 6% from 1920x1080 on, miss the others' map by more, and are
  // asked again. Such a panel still calibrates, each of those touches asked
  // once: its retouch lands where the refused touch did, which is the panel
  // bending, not a finger slipping, and it counts.
  const PanelCase panels[] = {
      {"plain", [](const Screen& s) { return linear(s, false, false, false); }, 3840},
      {"axes swapped", [](const Screen& s) { return linear(s, true, false, false); }, 3840},
      {"x mirrored", [](const Screen& s) { return linear(s, false, true, false); }, 3840},
      {"both mirrored and swapped", [](const Screen& s) { return linear(s, true, true, true); }, 3840},
      {"3% barrel", [](const Screen& s) { return barrel(s, 3); }, 1920},
      {"6% barrel", [](const Screen& s) { return barrel(s, 6); }, 1024},
  };
  for (const PanelCase& p : panels) {
    for (const Screen& s : kScreens) {
      for (int count : kCounts) {
        SCOPED_TRACE(std::string(p.name) + " " + std::to_string(s.width) + "x" + std::to_string(s.height) + " " +
                     std::to_string(count) + " points");
        for (double reach : {0.0, 5.0}) {
          const Asked asked = asked_touches(count, s, p.make(s), Finger{reach}, [](int k) { return k; });
          EXPECT_TRUE(asked.agreed) << "within " << reach << " px";
          if (s.width <= p.widest) {
            EXPECT_EQ(asked.on_the_spot, std::vector<int>{});
            EXPECT_EQ(asked.at_the_end, std::vector<int>{});
            continue;
          }
          std::vector<int> each = asked.on_the_spot;
          each.insert(each.end(), asked.at_the_end.begin(), asked.at_the_end.end());
          std::sort(each.begin(), each.end());
          EXPECT_EQ(std::adjacent_find(each.begin(), each.end()), each.end()) << "a target asked twice";
        }
      }
    }
  }
}

// A touch on another target is refused on the spot from the first one the
// earlier touches can tell: the 5th of 9, the 6th of 16, the 7th of 25. One
// before (the first row, and the touch that alone fixes the map across it) is
// asked again once every target has its touch; with 4 points none is, for
// three corners always fit. On every monitor size, and on a controller whose
// axes differ fourfold in units, turned so that its coarse one runs along the
// long side: the map of its touches stretches one direction 5 to 7 times the
// other, which a slip's explanation may do (up to tenfold).
TEST(Mistouch, ATouchOnAnotherTargetIsRefusedOnceEarlierTouchesCanTell) {
  struct JudgedCase {
    int count;
    int first_judged;  // 0-based; count when none is
  };
  const JudgedCase cases[] = {{4, 4}, {9, 4}, {16, 5}, {25, 6}};
  // The first touch the earlier ones can tell, landing beside another target
  // of the first row, or (of 25) at the other end of its own row: setting
  // aside the touch before it instead leaves a map that folds or shears the
  // panel more than tenfold, which no even panel does, so this touch alone is
  // off. 0-based, in display order.
  struct BesideCase {
    int count, slip, onto;
  };
  const BesideCase beside[] = {{9, 4, 1},  {9, 4, 2},  {16, 5, 1}, {16, 5, 2}, {16, 5, 3},
                               {25, 6, 1}, {25, 6, 2}, {25, 6, 3}, {25, 6, 4}, {25, 6, 9}};
  struct PanelCase {
    const char* name;
    Panel panel;
    // On an uneven controller a map that folds the panel can pass for its
    // stretch: there some beside cases are asked once every target has its touch.
    bool even;
  };
  for (const Screen& s : kScreens) {
    // A finger that lands exactly where it aims puts the first row of touches
    // on one line, which the map must not fold onto a far target. Bent 3% where
    // the threshold allows for it (to 1920x1080), 1% beyond.
    const PanelCase panels[] = {
        {"plain", linear(s, false, false, false), true},
        {"bent", barrel(s, s.width <= 1920 ? 3 : 1), true},
        {"coarse along the long side", controller(s, 3900, 975, true, false, false), false},
    };
    for (const PanelCase& p : panels) {
      for (double reach : {0.0, 5.0}) {
        const std::string where = std::to_string(s.width) + "x" + std::to_string(s.height) + ", " + p.name +
                                  ", within " + std::to_string(reach) + " px: ";
        for (const JudgedCase& c : cases) {
          for (int slip = 1; slip < c.count; ++slip) {
            SCOPED_TRACE(where + std::to_string(c.count) + " points, target " + std::to_string(slip + 1) +
                         " touched where target 1 lies");
            const Asked asked =
                asked_touches(c.count, s, p.panel, Finger{reach}, [slip](int k) { return k == slip ? 0 : k; });
            const bool on_the_spot = slip >= c.first_judged && slip < c.count - 1;
            EXPECT_EQ(asked.on_the_spot, on_the_spot ? std::vector<int>{slip} : std::vector<int>{});
            const bool at_the_end = !on_the_spot && c.count > 4;
            EXPECT_EQ(asked.at_the_end, at_the_end ? std::vector<int>{slip} : std::vector<int>{});
          }
        }
        if (!p.even) continue;
        for (const BesideCase& c : beside) {
          SCOPED_TRACE(where + std::to_string(c.count) + " points, target " + std::to_string(c.slip + 1) +
                       " touched beside target " + std::to_string(c.onto + 1));
          const Asked asked =
              asked_touches(c.count, s, p.panel, Finger{reach}, [&](int k) { return k == c.slip ? c.onto : k; });
          EXPECT_EQ(asked.on_the_spot, std::vector<int>{c.slip});
          EXPECT_EQ(asked.at_the_end, std::vector<int>{});
        }
      }
    }
  }
}

// A slip among the first touches, which nothing could judge yet, never makes
// a later good touch look off; once every target has its touch, it alone is
// asked again.
TEST(Mistouch, ASlipThatCouldNotBeJudgedNeverGetsAGoodTouchRefused) {
  const Screen s = {1024, 768};
  for (double reach : {0.0, 5.0}) {
    for (int count : {9, 16, 25}) {
      for (int slip = 0; slip < 4; ++slip) {
        for (int onto = 0; onto < count; ++onto) {
          if (onto == slip) continue;
          SCOPED_TRACE(std::to_string(count) + " points, target " + std::to_string(slip + 1) + " touched at target " +
                       std::to_string(onto + 1) + ", within " + std::to_string(reach) + " px");
          const Asked asked = asked_touches(count, s, linear(s, false, false, false), Finger{reach},
                                            [=](int k) { return k == slip ? onto : k; });
          EXPECT_EQ(asked.on_the_spot, std::vector<int>{});
          EXPECT_EQ(asked.at_the_end, std::vector<int>{slip});
        }
      }
    }
  }
}

// Four corners: the three others always fit a map exactly, so a slip shows
// at every corner alike. The judgement names none off and says they disagree.
TEST(Mistouch, FourCornersTellASlipButNeverWhichOne) {
  const Screen s = {1024, 768};
  const Targets t = layout_targets(4, s.width, s.height);
  const Panel panel = linear(s, false, false, false);
  for (int slipped = 0; slipped < 4; ++slipped) {
    std::vector<Touch> touches;
    for (int k = 0; k < 4; ++k) {
      int32_t x, y;
      panel(t.x[k] + (k == slipped ? 40 : 0), t.y[k] + (k == slipped ? 30 : 0), &x, &y);
      touches.push_back({t.x[k], t.y[k], x, y});
    }
    const MistouchVerdict verdict = judge_touches(touches, mistouch_threshold(s.width, s.height));
    EXPECT_EQ(verdict.off, std::vector<int>{}) << slipped;
    EXPECT_EQ(verdict.unexplained, (std::vector<int>{0, 1, 2, 3})) << slipped;
  }
  // Nor when the raw points of all but one lie on a line, so that setting
  // aside any other leaves three corners that fit a map: three touches agree
  // with anything.
  const std::vector<Touch> odd = {{t.x[0], t.y[0], 1000, 4000},
                                  {t.x[1], t.y[1], 1101, 4203},
                                  {t.x[2], t.y[2], 3333, 4444},
                                  {t.x[3], t.y[3], 1303, 4609}};
  EXPECT_EQ(judge_touches(odd, mistouch_threshold(s.width, s.height)).off, std::vector<int>{});
}

// Raw points on one line fix no map: nothing to judge, so nothing is named,
// as before any judgement.
TEST(Mistouch, RawPointsOnOneLineAreNeverJudged) {
  for (const Screen& s : kScreens) {
    for (int count : {9, 16, 25}) {
      SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height) + ", " + std::to_string(count) + " points");
      const Targets t = layout_targets(count, s.width, s.height);
      std::vector<Touch> touches;
      for (int k = 0; k < count; ++k) touches.push_back({t.x[k], t.y[k], 1000 + 101 * k, 4000 + 203 * k});
      const MistouchVerdict verdict = judge_touches(touches, mistouch_threshold(s.width, s.height));
      EXPECT_EQ(verdict.off, std::vector<int>{});
      EXPECT_EQ(verdict.unexplained, std::vector<int>{});
      double miss = 0;
      EXPECT_FALSE(miss_by_the_others(touches, count / 2, &miss));
    }
  }
}

// The run judges its touches in the order they were shown, txdat fit in the
// record's: both name the same touch, for a slip a little over the
// threshold too, where two touches come near to explaining it.
TEST(Mistouch, TheOrderOfTheTouchesChangesNothing) {
  const Screen s = {1024, 768};
  const double threshold = mistouch_threshold(s.width, s.height);
  for (int count : {9, 16, 25}) {
    for (int slipped = 0; slipped < count; ++slipped) {
      for (double distance : {threshold + 2, 30.0}) {
        const Targets t = layout_targets(count, s.width, s.height);
        std::vector<Touch> shown;
        for (int k = 0; k < count; ++k) {
          int32_t x, y;
          // Towards the centre, so the slip stays on the panel.
          const double dx = t.x[k] < s.width / 2 ? 1 : -1, dy = t.y[k] < s.height / 2 ? 1 : -1;
          const double step = k == slipped ? distance / std::sqrt(2.0) : 0;
          linear(s, false, false, false)(t.x[k] + dx * step, t.y[k] + dy * step, &x, &y);
          shown.push_back({t.x[k], t.y[k], x, y});
        }
        std::vector<Touch> reversed(shown.rbegin(), shown.rend());
        SCOPED_TRACE(std::to_string(count) + " points, target " + std::to_string(slipped + 1) + " " +
                     std::to_string(distance) + " px off");
        EXPECT_EQ(judge_touches(shown, threshold).off, std::vector<int>{slipped});
        EXPECT_EQ(judge_touches(reversed, threshold).off, std::vector<int>{count - 1 - slipped});
      }
    }
  }
}

// A retouch of a refused touch is the panel's bend only where it lands where
// the refused one did, by the map of the others, and nearer its own target
// than any of theirs. The same 12 px on every monitor, for jitter does not
// grow with it; on a controller of fine units, so that half a pixel shows on
// 3840x2160 too.
TEST(Mistouch, ARetouchIsThePanelsBendOnlyWhereTheRefusedTouchLanded) {
  for (const Screen& s : kScreens) {
    const Targets t = layout_targets(9, s.width, s.height);
    const Panel panel = controller(s, 60000, 60000, false, false, false);
    const int k = 4;  // the centre
    std::vector<Touch> others;
    for (int i = 0; i < 9; ++i) {
      int32_t x, y;
      panel(t.x[i], t.y[i], &x, &y);
      if (i != k) others.push_back({t.x[i], t.y[i], x, y});
    }
    const auto at = [&](double x, double y) {
      Touch touch = {t.x[k], t.y[k], 0, 0};
      panel(x, y, &touch.raw_x, &touch.raw_y);
      return touch;
    };
    const double cx = t.x[k], cy = t.y[k];
    struct RetouchCase {
      const char* name;
      Touch refused, retouch;
      bool bent;
    };
    const RetouchCase cases[] = {
        {"3 px beside a touch 30 px off", at(cx + 30, cy), at(cx + 33, cy + 1), true},
        {"11.5 px beside it", at(cx + 30, cy), at(cx + 41.5, cy), true},
        {"12.5 px beside it", at(cx + 30, cy), at(cx + 42.5, cy), false},
        {"on the target after a slip", at(cx + 30, cy), at(cx, cy), false},
        {"a slip the other way", at(cx + 30, cy), at(cx - 30, cy), false},
        {"4 px beside a touch 150 px off, still nearer its target", at(cx + 150, cy), at(cx + 152, cy + 3), true},
        {"target 1 touched twice", at(t.x[0] + 3, t.y[0] + 2), at(t.x[0] + 5, t.y[0] + 1), false},
    };
    for (const RetouchCase& c : cases)
      EXPECT_EQ(lands_where_refused(others, c.refused, c.retouch), c.bent)
          << s.width << "x" << s.height << ": " << c.name;
  }
}

TEST(Mistouch, TheThresholdGrowsWithTheMonitor) {
  EXPECT_NEAR(mistouch_threshold(800, 480), 18.33, 0.01);
  EXPECT_NEAR(mistouch_threshold(1024, 768), 19.2, 0.01);
  EXPECT_NEAR(mistouch_threshold(1920, 1080), 21.51, 0.01);
  EXPECT_NEAR(mistouch_threshold(3840, 2160), 27.02, 0.01);
}

}  // namespace
