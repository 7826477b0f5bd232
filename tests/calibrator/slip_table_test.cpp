// Whole runs on simulated panels, through the run's own release and tick with
// a scripted driver whose samples come from the simulator's map (turned,
// mirrored, bent, jittered): a good panel is never asked again, a slip of a
// fingertip is asked again wherever it falls in a 9, 16 or 25 point run and
// its retouch is stored, and txdat fit, judging the records, agrees with the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "animation.h"
#include "commit.h"
#include "fit.h"
#include "layout.h"
#include "mapping.h"
#include "mistouch.h"
#include "no_screen.h"
#include "run.h"
#include "session.h"

namespace {

// The scripted driver: every touch writes a new version of CalibData.
tavrix::SampleRead driver_file;
int file_version = 0;

tavrix::SampleNote scripted_note() {
  tavrix::SampleNote note;
  note.present = true;
  note.content = std::to_string(file_version);
  return note;
}
tavrix::SampleRead scripted_read() {
  tavrix::SampleRead read = driver_file;
  read.note = scripted_note();
  return read;
}
const TouchSource kScripted = {scripted_read, scripted_note};

void driver_writes(const RawPoint& raw) {
  ++file_version;
  driver_file = {};
  driver_file.file = tavrix::FileKind::kRegular;
  driver_file.valid = true;
  driver_file.x = raw.x, driver_file.y = raw.y;
  driver_file.has_aux = true;
}

struct Screen {
  int width, height;
};

// A panel as the simulator makes one: turned, perhaps mirrored, bent (a good
// one 1% one way or the other), and a finger's and the controller's jitter of
// 1.5 px.
struct SimulatedPanel {
  PanelMapping mapping;
  Jitter jitter;
};

SimulatedPanel simulated_panel(const Screen& s, int turn, bool mirrored, double bend, uint32_t seed) {
  static const Rotation turns[] = {Rotation::k0, Rotation::k90, Rotation::k180, Rotation::k270};
  PanelMapping m;
  m.area = {0, 0, s.width, s.height};
  m.rotation = turns[turn];
  m.invert_x = mirrored;
  m.bend_percent = bend;
  return {m, Jitter(seed, 1.5, NoiseShape::kGaussian)};
}

std::string describe(const Screen& s, int turn, bool mirrored, double bend) {
  return std::to_string(s.width) + "x" + std::to_string(s.height) + ", turned " + std::to_string(turn * 90) +
         (mirrored ? ", mirrored" : "") + ", bent " + std::to_string(bend) + "%";
}

struct Calibration {
  CalSession run;
  std::vector<int> asked;             // targets asked again, in display order, as often as asked
  bool asked_at_the_end = false;      // the first was asked once every target had its touch
  double miss_when_asked = 0;         // how far the map of the others put the first touch asked again
  std::vector<RawPoint> first, last;  // each target's first touch and the last one written
  double largest_miss = 0;            // of a good touch by the map of the touches before it and itself
  // For each touch after one refused as far from its target, how far the map
  // of the others put the two apart, the distance the run compares with
  // kRetouchTolerance.
  std::vector<double> retouch_apart;
};

// The touches that counted, but target `t`'s.
std::vector<Touch> counted_but(const CalSession& run, int t) {
  std::vector<Touch> touches;
  for (int i = 0; i < run.options.point_count; ++i)
    if (i != t && run.sample_new[i]) touches.push_back({run.target_x[i], run.target_y[i], run.raw_x[i], run.raw_y[i]});
  return touches;
}

// A person calibrating: each touch aims at its target, moved by `slip(target,
// attempt)` pixels (attempt 0 the first touch there), the panel adding its
// bend and jitter; while the mark glides the person waits.
Calibration calibrate(int count, const Screen& s, SimulatedPanel panel,
                      const std::function<PixelOffset(int, int)>& slip) {
  Calibration c;
  c.run.options.point_count = count;
  c.run.screen_width = s.width, c.run.screen_height = s.height;
  take_targets(c.run, layout_targets(count, s.width, s.height));
  c.run.touchable_note = scripted_note();
  c.first.resize(count), c.last.resize(count);
  std::vector<int> attempts(count, 0);
  std::vector<Touch> so_far;
  bool far_touch_kept = false;  // of the current target
  RawPoint far_touch = {};
  for (int touch = 0; touch < 4 * count && c.run.stage != Stage::kStoring && c.run.stage != Stage::kEnded; ++touch) {
    while (c.run.stage == Stage::kGliding) take_tick(c.run, kNoScreen, 0);
    const int t = c.run.current_point;
    const PixelOffset aim = slip(t, attempts[t]);
    const PixelOffset noise = panel.jitter.next();
    const RawPoint raw =
        map_to_raw(panel.mapping, c.run.target_x[t] + aim.dx + noise.dx, c.run.target_y[t] + aim.dy + noise.dy);
    if (attempts[t]++ == 0) c.first[t] = raw;
    c.last[t] = raw;
    const int32_t tx = c.run.target_x[t], ty = c.run.target_y[t];
    double apart;
    if (far_touch_kept &&
        apart_by_the_map_of(counted_but(c.run, t), {tx, ty, far_touch.x, far_touch.y}, {tx, ty, raw.x, raw.y}, &apart))
      c.retouch_apart.push_back(apart);
    driver_writes(raw);
    const Step step = take_release(c.run, kScripted, 0);
    if (step != Step::kAskAgain) far_touch_kept = false;
    if (step == Step::kAskAgain) {
      const bool going_back = c.run.stage == Stage::kGliding;
      const int asked = going_back ? c.run.mark.glide_to : t;
      if (c.run.refused == Refusal::kFarFromTarget) {
        far_touch_kept = true;
        far_touch = going_back ? RawPoint{c.run.raw_x[asked], c.run.raw_y[asked], false} : raw;
      }
      if (c.asked.empty()) {
        c.asked_at_the_end = going_back;
        std::vector<Touch> judged;
        int at = -1;
        for (int i = 0; i < count; ++i) {
          if (i != t && !c.run.sample_new[i]) continue;
          if (i == asked) at = static_cast<int>(judged.size());
          judged.push_back({c.run.target_x[i], c.run.target_y[i], i == t && !going_back ? raw.x : c.run.raw_x[i],
                            i == t && !going_back ? raw.y : c.run.raw_y[i]});
        }
        miss_by_the_others(judged, at, &c.miss_when_asked);
      }
      c.asked.push_back(asked);
    }
    if (aim.dx == 0 && aim.dy == 0 && attempts[t] == 1) {
      so_far.push_back({c.run.target_x[t], c.run.target_y[t], raw.x, raw.y});
      for (size_t i = 0; i < so_far.size(); ++i) {
        double miss;
        if (miss_by_the_others(so_far, static_cast<int>(i), &miss)) c.largest_miss = std::max(c.largest_miss, miss);
      }
    }
  }
  return c;
}

// The record a commit writes from these display-order points, as txdat fit reads it.
SettingsRecord record_of(int count, const std::vector<RawPoint>& points) {
  int32_t x[kMaxPoints] = {}, y[kMaxPoints] = {};
  for (int i = 0; i < count; ++i) x[i] = points[i].x, y[i] = points[i].y;
  reorder_to_record(count, x, y);
  SettingsRecord record{};
  fill_calibration(record, count, x, y, 0);
  return record;
}

// The targets (display order) txdat fit names as likely mis-touches, with
// its default threshold for the screen.
std::vector<int> named_by_fit(int count, const Screen& s, const std::vector<RawPoint>& points) {
  const CalibrationFit fit =
      fit_calibration(record_of(count, points), s.width, s.height, mistouch_threshold(s.width, s.height));
  std::vector<int> named;
  for (const PointFit& p : fit.points)
    if (p.suspect) named.push_back(p.target_number - 1);
  std::sort(named.begin(), named.end());
  return named;
}

PixelOffset none(int, int) { return {0, 0}; }

TEST(GoodPanel, TouchedWellIsNeverAskedAgainAndStoresWhatItTouched) {
  const Screen screens[] = {{800, 480}, {1024, 768}, {3840, 2160}};
  int runs = 0;
  for (const Screen& s : screens) {
    double largest = 0;
    for (int count : {9, 16, 25}) {
      for (int turn = 0; turn < 4; ++turn) {
        for (bool mirrored : {false, true}) {
          for (double bend : {1.0, -1.0}) {
            for (uint32_t seed : {1u, 2u}) {
              SCOPED_TRACE(std::to_string(count) + " points, " + describe(s, turn, mirrored, bend) + ", seed " +
                           std::to_string(seed));
              const Calibration c =
                  calibrate(count, s, simulated_panel(s, turn, mirrored, bend, seed * 1000 + count), none);
              ++runs;
              EXPECT_EQ(c.asked, std::vector<int>{});
              ASSERT_EQ(c.run.stage, Stage::kStoring);
              for (int i = 0; i < count; ++i) EXPECT_EQ(c.run.raw_x[i], c.first[i].x) << "target " << i + 1;
              EXPECT_EQ(named_by_fit(count, s, c.first), std::vector<int>{});
              largest = std::max(largest, c.largest_miss);
            }
          }
        }
      }
    }
    // The margin to the threshold, the largest miss any judgement met.
    EXPECT_LT(largest, mistouch_threshold(s.width, s.height)) << s.width << "x" << s.height;
    ::testing::Test::RecordProperty("largest_good_miss_" + std::to_string(s.width), std::to_string(largest));
  }
  EXPECT_GE(runs, 200);
}

// A slip at every position of the 9, 16 and 25 grids on 1024x768, in a
// direction that turns from row to row and stays on the panel, each on a
// panel of its own (turned, mirrored, bent, jittered).
TEST(Slip, OfThirtyPixelsOrMoreIsAskedAgainAndTheRetouchIsStoredAsTxdatFitAgrees) {
  const Screen s = {1024, 768};
  int row = 0, asked_on_the_spot = 0, asked_at_the_end = 0, short_ones_asked = 0;
  double smallest_caught = INFINITY, smallest_retouch_apart = INFINITY;
  for (double distance : {20.0, 30.0, 35.0, 60.0}) {
    for (int count : {9, 16, 25}) {
      const Targets targets = layout_targets(count, s.width, s.height);
      for (int slipped = 0; slipped < count; ++slipped, ++row) {
        const int turn = row % 4;
        const bool mirrored = row / 4 % 2 == 1;
        const double bend = row % 3 == 0 ? -1 : 1;
        const double angle = 2.39996 * row;  // the golden angle: every direction in turn
        PixelOffset offset = {distance * std::cos(angle), distance * std::sin(angle)};
        const double x = targets.x[slipped] + offset.dx, y = targets.y[slipped] + offset.dy;
        if (x < 0 || x > s.width - 1) offset.dx = -offset.dx;
        if (y < 0 || y > s.height - 1) offset.dy = -offset.dy;
        SCOPED_TRACE(std::to_string(count) + " points, target " + std::to_string(slipped + 1) + " slips " +
                     std::to_string(distance) + " px by (" + std::to_string(offset.dx) + ", " +
                     std::to_string(offset.dy) + "), " + describe(s, turn, mirrored, bend));
        const Calibration c =
            calibrate(count, s, simulated_panel(s, turn, mirrored, bend, 7000 + row), [&](int target, int attempt) {
              return target == slipped && attempt == 0 ? offset : PixelOffset{0, 0};
            });
        ASSERT_EQ(c.run.stage, Stage::kStoring);
        if (distance >= 30) {
          EXPECT_EQ(c.asked, std::vector<int>{slipped});
          if (!c.asked.empty()) smallest_caught = std::min(smallest_caught, c.miss_when_asked);
          (c.asked_at_the_end ? asked_at_the_end : asked_on_the_spot) += 1;
        } else {
          short_ones_asked += static_cast<int>(c.asked.size());
          EXPECT_LE(c.asked.size(), 1u);
          EXPECT_TRUE(c.asked.empty() || c.asked[0] == slipped) << "target " << c.asked[0] + 1 << " asked again";
        }
        // What is stored is the last touch at each target: the retouch.
        for (int i = 0; i < count; ++i) {
          EXPECT_EQ(c.run.raw_x[i], c.last[i].x) << "target " << i + 1;
          EXPECT_EQ(c.run.raw_y[i], c.last[i].y) << "target " << i + 1;
        }
        // txdat fit finds nothing in the record the run stores. In the one it
        // would have stored without asking, it names the slip the run asked
        // for once every target had its touch, and every slip of 30 px or
        // more; a shorter one the earlier touches told on the spot, through
        // a map of fewer touches, may be within the threshold of all of them.
        EXPECT_EQ(named_by_fit(count, s, c.last), std::vector<int>{});
        if (distance >= 30 || c.asked_at_the_end) {
          EXPECT_EQ(named_by_fit(count, s, c.first), c.asked);
        }
        // The retouch on the target lands nowhere near the slip: judged as
        // any touch, never taken for the panel's bend.
        for (int i = 0; i < count; ++i) EXPECT_FALSE(c.run.bent_here[i]) << "target " << i + 1;
        for (double apart : c.retouch_apart) smallest_retouch_apart = std::min(smallest_retouch_apart, apart);
      }
    }
  }
  // The margin on the other side: the least a caught slip was off by.
  EXPECT_GT(smallest_caught, mistouch_threshold(s.width, s.height));
  EXPECT_GT(smallest_retouch_apart, kRetouchTolerance);
  ::testing::Test::RecordProperty("smallest_slip_caught", std::to_string(smallest_caught));
  ::testing::Test::RecordProperty("smallest_slip_to_retouch", std::to_string(smallest_retouch_apart));
  ::testing::Test::RecordProperty("slips_of_30_or_more_asked_on_the_spot", asked_on_the_spot);
  ::testing::Test::RecordProperty("slips_of_30_or_more_asked_at_the_end", asked_at_the_end);
  ::testing::Test::RecordProperty("slips_of_20_asked", short_ones_asked);
}

// The threshold as Kivo(1) gives it, on every monitor size: the 9th of 9, which
// every other touch judges, slipped half a pixel less than the threshold is
// stored as touched; half a pixel more is asked again, and its retouch
// stored. txdat fit, judging the record stored without asking, names the one
// and not the other. A clean panel of fine units, so the miss is the slip.
TEST(Slip, HalfAPixelOverTheThresholdIsAskedAgainAndHalfAPixelUnderIsNot) {
  struct ThresholdCase {
    Screen screen;
    double threshold;  // pixels, to a tenth
  };
  const ThresholdCase cases[] = {{{800, 480}, 18.3}, {{1024, 768}, 19.2}, {{1920, 1080}, 21.5}, {{3840, 2160}, 27.0}};
  for (const ThresholdCase& t : cases) {
    const Screen& s = t.screen;
    SimulatedPanel panel = simulated_panel(s, 0, false, 0, 1);
    panel.mapping.x_range = panel.mapping.y_range = {1, 60000};
    panel.jitter = Jitter(1, 0, NoiseShape::kGaussian);
    for (double by : {-0.5, 0.5}) {
      const double distance = t.threshold + by;
      SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height) + ", the 9th slips " +
                   std::to_string(distance) + " px");
      // Up and to the left, towards the centre from the last corner.
      const PixelOffset offset = {-distance / std::sqrt(2.0), -distance / std::sqrt(2.0)};
      const Calibration c = calibrate(9, s, panel, [&](int target, int attempt) {
        return target == 8 && attempt == 0 ? offset : PixelOffset{0, 0};
      });
      ASSERT_EQ(c.run.stage, Stage::kStoring);
      std::vector<Touch> first;
      for (int i = 0; i < 9; ++i) first.push_back({c.run.target_x[i], c.run.target_y[i], c.first[i].x, c.first[i].y});
      double miss = 0;
      ASSERT_TRUE(miss_by_the_others(first, 8, &miss));
      EXPECT_NEAR(miss, distance, 0.1) << "the panel moved the slip";
      const bool over = by > 0;
      EXPECT_EQ(c.asked, over ? std::vector<int>{8} : std::vector<int>{});
      EXPECT_EQ(c.run.raw_x[8], c.last[8].x);
      EXPECT_EQ(c.run.raw_y[8], c.last[8].y);
      EXPECT_EQ(named_by_fit(9, s, c.first), over ? std::vector<int>{8} : std::vector<int>{});
    }
  }
}

// A slip retouched with another slip, elsewhere: the second is judged as the
// first was, and refused too; the third refusal in a row of one target still
// ends the run. On the spot (the 7th of 9) and once every target has its
// touch (the 4th of 9, the first found off at the end).
TEST(Slip, RetouchedWithASlipElsewhereIsAskedAgainAndThreeInARowEndTheRun) {
  const Screen s = {1024, 768};
  const Targets targets = layout_targets(9, s.width, s.height);
  for (int slipped : {6, 3}) {
    // Towards the centre, so each stays on the panel; 27 px and more apart.
    const double x = targets.x[slipped] < s.width / 2 ? 1 : -1, y = targets.y[slipped] < s.height / 2 ? 1 : -1;
    const PixelOffset slips[] = {{35 * x, 0}, {0, 35 * y}, {25 * x, 25 * y}};
    for (int good_after : {2, 3}) {
      SCOPED_TRACE("target " + std::to_string(slipped + 1) + " of 9, " + std::to_string(good_after) +
                   " slips before a good touch");
      const Calibration c = calibrate(9, s, simulated_panel(s, 1, true, 1, 40 + slipped), [&](int target, int attempt) {
        return target == slipped && attempt < good_after ? slips[attempt] : PixelOffset{0, 0};
      });
      if (good_after == 2) {
        EXPECT_EQ(c.asked, (std::vector<int>{slipped, slipped}));
        ASSERT_EQ(c.run.stage, Stage::kStoring);
        EXPECT_EQ(c.run.raw_x[slipped], c.last[slipped].x);
        EXPECT_FALSE(c.run.bent_here[slipped]);
      } else {
        EXPECT_EQ(c.asked, (std::vector<int>{slipped, slipped}));  // the third ends the run
        EXPECT_EQ(c.run.stage, Stage::kEnded);
        EXPECT_EQ(c.run.ending, Ending::kTouchesRefused);
      }
      for (double apart : c.retouch_apart) EXPECT_GT(apart, kRetouchTolerance);
    }
  }
}

// Panels bent far more than the threshold allows for, 3% and 6% either way,
// on every monitor size: their touches miss the map of the others by more
// than the threshold however well they are aimed, and are asked again. The
// retouch lands where the refused touch did, so the panel, not the finger,
// put it there: it counts and that target is not asked again. Every run
// stores, each target asked at most once, and the record holds the retouches.
TEST(BentPanel, CalibratesWithOneRetouchOfEachTargetAsked) {
  const Screen screens[] = {{800, 480}, {1024, 768}, {1920, 1080}, {3840, 2160}};
  int runs = 0, asked = 0;
  double largest_retouch_apart = 0;
  for (const Screen& s : screens) {
    for (double bend : {3.0, -3.0, 6.0, -6.0}) {
      for (int count : {4, 9, 16, 25}) {
        for (int turn = 0; turn < 4; ++turn) {
          for (bool mirrored : {false, true}) {
            SCOPED_TRACE(std::to_string(count) + " points, " + describe(s, turn, mirrored, bend));
            const Calibration c = calibrate(count, s, simulated_panel(s, turn, mirrored, bend, 300 + runs), none);
            ++runs;
            asked += static_cast<int>(c.asked.size());
            ASSERT_EQ(c.run.stage, Stage::kStoring);
            std::vector<int> each = c.asked;
            std::sort(each.begin(), each.end());
            EXPECT_EQ(std::adjacent_find(each.begin(), each.end()), each.end()) << "a target asked twice";
            for (int i = 0; i < count; ++i) EXPECT_EQ(c.run.raw_x[i], c.last[i].x) << "target " << i + 1;
            for (int i : c.asked) EXPECT_TRUE(c.run.bent_here[i]) << "target " << i + 1;
            for (double apart : c.retouch_apart) largest_retouch_apart = std::max(largest_retouch_apart, apart);
          }
        }
      }
    }
  }
  // Some of these panels are asked, or the table shows nothing; the margin
  // to the tolerance is the farthest a good retouch landed.
  EXPECT_GT(asked, 0);
  EXPECT_LT(largest_retouch_apart, kRetouchTolerance);
  ::testing::Test::RecordProperty("bent_runs", runs);
  ::testing::Test::RecordProperty("bent_targets_asked", asked);
  ::testing::Test::RecordProperty("largest_good_retouch_apart", std::to_string(largest_retouch_apart));
}

// A slip just under the threshold on 3840x2160, at the centre of 9, where the
// earlier touches check it least: the map of the first five carries it on to
// the 6th target, which that map misses by more than the threshold. Two
// touches then explain the disagreement equally well; the run refuses
// neither on the spot, and once every target has its touch none is off.
TEST(Slip, UnderTheThresholdNeverGetsTheNextTouchRefused) {
  const Screen s = {3840, 2160};
  const double angle = M_PI + 0.3;
  const PixelOffset offset = {25 * std::cos(angle), 25 * std::sin(angle)};
  const Calibration c = calibrate(9, s, simulated_panel(s, 0, false, 1, 68), [&](int target, int attempt) {
    return target == 4 && attempt == 0 ? offset : PixelOffset{0, 0};
  });
  EXPECT_EQ(c.asked, std::vector<int>{});
  EXPECT_EQ(c.run.stage, Stage::kStoring);
}

}  // namespace
