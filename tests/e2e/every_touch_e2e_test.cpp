// The shipped Kivo as a person at a kiosk meets it: a touch begun while the
// mark arrives counts, a touch that brings nothing or lands far off is asked
// again on the spot, a run that cannot succeed ends early, and --guide shows
// one line of instructions that keeps clear of every target.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <thread>

#include "harness.h"
#include "kivo_fixture.h"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kAskedAgain[] = ": touch it again\n";

// A mark reaches 40 px from its centre; one more pixel of slack for the ring.
constexpr int kMarkReach = 41;

int count_of(const std::string& text, const std::string& part) {
  int count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// A controller of 0..4095 over the screen, bent outwards at the corners by
// `barrel_percent` of the half diagonal; the raw point of a screen pixel.
Sample panel_sample(double px, double py, int width, int height, double barrel_percent = 0) {
  const double cx = width / 2.0, cy = height / 2.0;
  const double u = (px - cx) / cx, v = (py - cy) / cy;
  const double bend = 1 + barrel_percent / 100 / 2 * (u * u + v * v);  // r^2 is 2 at the corners
  const double bx = cx + u * bend * cx, by = cy + v * bend * cy;
  return {std::lround(100 + 3900 * bx / width), std::lround(100 + 3900 * by / height), 1};
}

std::vector<Sample> panel_samples(const std::vector<Point>& targets, int width, int height) {
  std::vector<Sample> samples;
  for (const Point& p : targets) samples.push_back(panel_sample(p.x, p.y, width, height));
  return samples;
}

bool mouse(const std::string& display, const char* action) {
  const Finished done = run_tool({"xdotool", action, "1"}, display, std::string(kScratch) + "/xdotool");
  return done.exited && done.status == 0;
}

bool move_pointer(const std::string& display, int x, int y) {
  const Finished done = run_tool({"xdotool", "mousemove", std::to_string(x), std::to_string(y)}, display,
                                 std::string(kScratch) + "/xdotool");
  return done.exited && done.status == 0;
}

// Pixels of text: neither the white area nor the mark's pure red and blue.
bool is_text(uint32_t colour) { return colour != kWhite && colour != kRed && colour != kBlue; }

struct TextRows {
  int count = 0;  // pixels of text
  int top = 1 << 30, bottom = -1;
};

// One line of text: some pixels of text, all within a band much lower than
// the screen. Until the window's first expose is copied, what lay under it
// shows too, and that is no line.
bool one_line(const TextRows& rows, int screen_height) {
  return rows.count > 0 && rows.bottom - rows.top < screen_height / 4;
}

TextRows text_rows(const Image& screen) {
  TextRows rows;
  for (int y = screen.y0; y < screen.y0 + screen.height; ++y) {
    for (int x = screen.x0; x < screen.x0 + screen.width; ++x) {
      if (!is_text(screen.at(x, y))) continue;
      ++rows.count;
      rows.top = std::min(rows.top, y);
      rows.bottom = std::max(rows.bottom, y);
    }
  }
  return rows;
}

class EveryTouch : public KivoTest {
 protected:
  // Settings to keep, and a driver directory Kivo starts in.
  void SetUp() override {
    KivoTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    before_ = recognisable_record();
    ASSERT_NO_FATAL_FAILURE(store_default_settings(before_));
  }
  bool wait_asked_again(int times) {
    return wait_until([&] { return count_of(kivo_output(), kAskedAgain) >= times; }, Millis(8000));
  }
  // The run ended stored, with `samples` in the record, after Kivo asked
  // again `asked_again` times.
  void expect_stored(int count, const std::vector<Sample>& samples, int asked_again, Millis timeout = Millis(10000)) {
    const Finished done = finish_kivo(timeout);
    ASSERT_TRUE(done.exited) << "stdout:\n" << done.out << "stderr:\n" << done.err;
    EXPECT_EQ(done.status, 0) << done.out << done.err;
    EXPECT_EQ(count_of(done.out, kAskedAgain), asked_again) << done.out;
    expect_committed(kDefaultSettings, calibrated_record(before_, count, samples), 0644);
  }
  // One line of text on the screen, within a few seconds, that keeps clear of every target.
  void expect_one_line_clear_of(const std::vector<Point>& targets) {
    TextRows line;
    EXPECT_TRUE(
        wait_until([&] { return one_line(line = text_rows(grab_screen(display())), kScreenHeight); }, Millis(3000)))
        << "no line on the screen";
    for (const Point& p : targets) {
      EXPECT_TRUE(line.bottom < p.y - kMarkReach || line.top > p.y + kMarkReach)
          << "the line (rows " << line.top << " to " << line.bottom << ") meets the target at y " << p.y;
    }
  }
  // Nothing stored, and the driver told the run is over.
  void expect_nothing_stored() {
    EXPECT_EQ(read_file(kDefaultSettings), before_);
    EXPECT_FALSE(exists(kCalibStart));
    EXPECT_FALSE(exists(kCalibOk));
    EXPECT_FALSE(exists(kSettingChange));
  }
  std::string before_;
};

// A person touches as soon as the mark looks arrived: the press, where the
// driver writes the sample, falls in the glide's last frames, and the release
// after the glide. Every such touch counts for the target the mark arrives at.
TEST_F(EveryTouch, APressWhileTheMarkArrivesCountsForThatTarget) {
  ASSERT_NO_FATAL_FAILURE(start_x());
  launch({"4"});
  const std::vector<Point> targets = shown_targets(4);
  const std::vector<Sample> samples = panel_samples(targets, kScreenWidth, kScreenHeight);
  ASSERT_TRUE(wait_first_frame(targets[0]));
  ASSERT_TRUE(wait_resting(targets[0]));
  ASSERT_NO_FATAL_FAILURE(touch(targets[0], samples[0]));
  for (size_t k = 1; k < targets.size(); ++k) {
    // The glide's 20 frames of 75 ms end 1425 to 1500 ms after the release
    // that started it: 150 ms before the earliest end is inside it.
    const auto released = Clock::now();
    std::this_thread::sleep_until(released + Millis(1275));
    ASSERT_TRUE(move_pointer(display_name(), targets[k].x, targets[k].y));
    ASSERT_TRUE(write_driver_sample(samples[k].x, samples[k].y, samples[k].aux));
    ASSERT_TRUE(mouse(display_name(), "mousedown"));
    ASSERT_TRUE(wait_resting(targets[k])) << "the mark never came to rest at target " << k;
    ASSERT_TRUE(mouse(display_name(), "mouseup"));
  }
  expect_stored(4, samples, 0);
}

// The first touch reaches Kivo but the driver wrote nothing: the mark stays,
// a line on the screen says why, and the next touch with a sample counts.
TEST_F(EveryTouch, ATouchWithoutASampleIsAskedAgainAndTheNextOneCounts) {
  ASSERT_NO_FATAL_FAILURE(start_x());
  launch({"4"});
  const std::vector<Point> targets = shown_targets(4);
  const std::vector<Sample> samples = panel_samples(targets, kScreenWidth, kScreenHeight);
  ASSERT_TRUE(wait_first_frame(targets[0]));
  EXPECT_TRUE(wait_until([&] { return text_rows(grab_screen(display())).count == 0; }, Millis(3000)))
      << "text on the screen before anything was asked";
  ASSERT_TRUE(click(display_name(), targets[0].x, targets[0].y));
  ASSERT_TRUE(wait_asked_again(1));
  EXPECT_TRUE(wait_kivo_says(ask_again_line(1))) << kivo_output();
  expect_one_line_clear_of(targets);
  ASSERT_TRUE(wait_resting(targets[0])) << "the mark left the target it asks for again";

  ASSERT_NO_FATAL_FAILURE(touch(targets[0], samples[0]));
  ASSERT_TRUE(wait_resting(targets[1]));
  EXPECT_TRUE(wait_until([&] { return text_rows(grab_screen(display())).count == 0; }, Millis(3000)))
      << "the line stayed after a touch that counted";
  for (size_t k = 1; k < targets.size(); ++k) {
    ASSERT_TRUE(wait_resting(targets[k]));
    ASSERT_NO_FATAL_FAILURE(touch(targets[k], samples[k]));
  }
  expect_stored(4, samples, 1);
}

// A driver that writes nothing is told within seconds, on target 1, not after
// every target was touched.
TEST_F(EveryTouch, ADriverThatWritesNothingEndsTheRunAfterThreeTouchesOnTargetOne) {
  ASSERT_NO_FATAL_FAILURE(start_x());
  launch({"9"});
  const Point first = shown_targets(9)[0];
  ASSERT_TRUE(wait_first_frame(first));
  const auto started = Clock::now();
  for (int touch = 1; touch <= 3; ++touch) {
    ASSERT_TRUE(kivo_->running()) << "Kivo ended before touch " << touch;
    ASSERT_TRUE(click(display_name(), first.x, first.y));
    if (touch < 3) {
      ASSERT_TRUE(wait_asked_again(touch));
    }
  }
  const Finished done = finish_kivo();
  const auto took = std::chrono::duration_cast<Millis>(Clock::now() - started);
  ASSERT_TRUE(done.exited) << "stdout:\n" << done.out << "stderr:\n" << done.err;
  EXPECT_EQ(done.status, 1);
  EXPECT_EQ(count_of(done.out, ask_again_line(1) + "\n"), 2) << done.out;
  EXPECT_NE(done.out.find(three_refusals_line(1) + "\n"), std::string::npos) << done.out;
  EXPECT_LT(took.count(), 10000) << "three touches took " << took.count() << " ms to tell";
  expect_nothing_stored();
}

// A slip of the finger: target 5 of 9 touched where target 1 lies. The
// earlier touches tell; the mark stays, and the record holds the second touch.
TEST_F(EveryTouch, ATouchOnAnotherTargetIsAskedAgainAndTheRecordHoldsTheSecond) {
  ASSERT_NO_FATAL_FAILURE(start_x());
  launch({"9"});
  const std::vector<Point> targets = shown_targets(9);
  const std::vector<Sample> samples = panel_samples(targets, kScreenWidth, kScreenHeight);
  ASSERT_TRUE(wait_first_frame(targets[0]));
  for (size_t k = 0; k < targets.size(); ++k) {
    ASSERT_TRUE(wait_resting(targets[k])) << "target " << k;
    if (k == 4) {
      const Sample slip = panel_sample(targets[0].x + 3, targets[0].y + 2, kScreenWidth, kScreenHeight);
      ASSERT_NO_FATAL_FAILURE(touch(targets[0], slip));
      ASSERT_TRUE(wait_asked_again(1));
      EXPECT_NE(kivo_output().find("[Kivo] target 5 was touched far from it: touch it again\n"), std::string::npos)
          << kivo_output();
      ASSERT_TRUE(wait_resting(targets[4])) << "the mark left target 5";
    }
    ASSERT_NO_FATAL_FAILURE(touch(targets[k], samples[k]));
  }
  expect_stored(9, samples, 1);
}

// A slip of a fingertip on the 4th of 9: 35 px off (25 right, 25 down). No
// earlier touch can tell it from a slip of the 5th, so Kivo finds it only
// once every target has its touch, and before it writes anything: the mark
// glides back to target 4 with the line of an on-the-spot refusal on the
// console and on the screen, and the record holds the retouch, in which
// txdat fit finds no mis-touch.
TEST_F(EveryTouch, ASlipOfTheFourthOfNineIsAskedAgainAtTheEndAndTheRecordHoldsTheRetouch) {
  ASSERT_NO_FATAL_FAILURE(start_x());
  launch({"9"});
  const std::vector<Point> targets = shown_targets(9);
  const std::vector<Sample> samples = panel_samples(targets, kScreenWidth, kScreenHeight);
  const Point slipped = {targets[3].x + 25, targets[3].y + 25};
  ASSERT_TRUE(wait_first_frame(targets[0]));
  for (size_t k = 0; k < targets.size(); ++k) {
    ASSERT_TRUE(wait_resting(targets[k])) << "target " << k + 1;
    if (k == 3) {
      ASSERT_NO_FATAL_FAILURE(touch(slipped, panel_sample(slipped.x, slipped.y, kScreenWidth, kScreenHeight)));
    } else {
      ASSERT_NO_FATAL_FAILURE(touch(targets[k], samples[k]));
    }
  }
  ASSERT_TRUE(wait_asked_again(1)) << kivo_output();
  EXPECT_NE(kivo_output().find("[Kivo] target 4 was touched far from it: touch it again\n"), std::string::npos)
      << kivo_output();
  EXPECT_EQ(read_file(kDefaultSettings), before_) << "the settings were written before the slip was asked again";
  EXPECT_FALSE(exists(kCalibOk));
  ASSERT_TRUE(wait_resting(targets[3])) << "the mark never came back to target 4";
  expect_one_line_clear_of(targets);
  ASSERT_NO_FATAL_FAILURE(touch(targets[3], samples[3]));
  expect_stored(9, samples, 1);
  const Finished fit =
      run_tool({program_beside_kivo("txdat"), "fit", "--screen", "1024x768"}, "", scratch() + "/txdat-fit");
  ASSERT_TRUE(fit.exited) << fit.err;
  EXPECT_EQ(fit.status, 0) << fit.out << fit.err;
  EXPECT_NE(fit.out.find("0 of 9 points beyond 19.2 pixels"), std::string::npos) << fit.out;
}

// A panel that bends 3% at the corners, every touch within 5 px of its
// target: a person who touches well is never asked again.
TEST_F(EveryTouch, ABentPanelTouchedWellIsNeverAskedAgain) {
  ASSERT_NO_FATAL_FAILURE(start_x());
  launch({"25"});
  const std::vector<Point> targets = shown_targets(25);
  std::vector<Sample> samples;
  for (size_t k = 0; k < targets.size(); ++k) {
    const double angle = 2.39996 * static_cast<double>(k);  // the golden angle: every direction in turn
    samples.push_back(panel_sample(targets[k].x + 5 * std::cos(angle), targets[k].y + 5 * std::sin(angle), kScreenWidth,
                                   kScreenHeight, 3));
  }
  ASSERT_NO_FATAL_FAILURE(touch_all(targets, samples));
  expect_stored(25, samples, 0, Millis(20000));
}

// The targets Kivo asked again for landing far from them, 1-based, in order.
std::vector<int> asked_far(const std::string& output) {
  std::vector<int> asked;
  std::istringstream lines(output);
  int target = 0;
  for (std::string line; std::getline(lines, line);)
    if (std::sscanf(line.c_str(), "[Kivo] target %d was touched far from it: touch it again", &target) == 1)
      asked.push_back(target);
  return asked;
}

// A panel bent 6% inwards at the corners on 1920x1080, far more than the
// mis-touch threshold allows for: its touches miss the map of the others by
// more, however well they are aimed. A person who touches each target well,
// and touches again where Kivo asks, calibrates: each retouch lands where the
// refused touch did, so it is the panel's bend, counts and is not asked again.
TEST_F(EveryTouch, AStronglyBentPanelCalibratesWithOneRetouchOfEachTargetAsked) {
  constexpr int kWidth = 1920, kHeight = 1080;
  std::string why;
  x_ = XServer::start_screens(scratch(), {"1920x1080x24"}, 0, &why);
  ASSERT_TRUE(x_) << why;
  launch({"9"});
  const std::vector<Point> targets = shown_targets(9, kWidth, kHeight);
  std::vector<Sample> samples;  // the latest touch of each target
  for (const Point& p : targets) samples.push_back(panel_sample(p.x, p.y, kWidth, kHeight, -6));
  ASSERT_TRUE(wait_first_frame(targets[0]));
  ASSERT_NO_FATAL_FAILURE(touch(targets[0], samples[0]));
  size_t asked_seen = 0;
  for (size_t at = 0, touches = 1; touches < 20; ++touches) {
    // Kivo asks again, the mark moves on, or the run is over.
    const bool last = at + 1 == targets.size();
    ASSERT_TRUE(wait_until(
        [&] {
          return asked_far(kivo_output()).size() > asked_seen || !kivo_->running() ||
                 (!last && wait_resting(targets[at + 1], Millis(0)));
        },
        Millis(8000)))
        << "after touch " << touches << " at target " << at + 1 << ":\n"
        << kivo_output();
    const std::vector<int> asked = asked_far(kivo_output());
    if (asked.size() > asked_seen) {
      asked_seen = asked.size();
      at = asked.back() - 1;
      ASSERT_LT(at, targets.size());
      ASSERT_TRUE(wait_resting(targets[at])) << "the mark never came to target " << at + 1;
      // The same place, a pixel beside: a touch the driver reports anew.
      samples[at] = panel_sample(targets[at].x + 1, targets[at].y + 1, kWidth, kHeight, -6);
    } else if (!kivo_->running()) {
      break;
    } else {
      ++at;
    }
    ASSERT_NO_FATAL_FAILURE(touch(targets[at], samples[at]));
  }
  std::vector<int> asked = asked_far(kivo_output());
  EXPECT_FALSE(asked.empty()) << "no touch of this panel was asked again: the row shows nothing";
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(std::adjacent_find(asked.begin(), asked.end()), asked.end()) << kivo_output();
  expect_stored(9, samples, static_cast<int>(asked.size()));
}

TEST_F(EveryTouch, NoTouchForTheIdleLimitCancelsTheRun) {
  ASSERT_NO_FATAL_FAILURE(start_x());
  const auto launched = Clock::now();
  launch({"--timeout", "2", "9"});
  ASSERT_TRUE(wait_first_frame(shown_targets(9)[0]));
  const auto shown = Clock::now();
  const Finished done = finish_kivo(Millis(6000));
  const auto ended = Clock::now();
  ASSERT_TRUE(done.exited) << "stdout:\n" << done.out << "stderr:\n" << done.err;
  EXPECT_EQ(done.status, 1);
  EXPECT_EQ(done.err, "[Kivo] no touch for 2 seconds: calibration cancelled\n");
  // The limit counts from the first target on: never before 2 s from the
  // launch, and within a tick and the exit of 2 s from the first frame.
  EXPECT_GE(std::chrono::duration_cast<Millis>(ended - launched).count(), 2000);
  EXPECT_LE(std::chrono::duration_cast<Millis>(ended - shown).count(), 3000);
  expect_nothing_stored();
}

// --guide on small and large screens: one line that names the progress and
// never touches a mark; without it the screen shows the mark alone.
struct GuideCase {
  const char* name;
  int points;
  int width, height;
  bool guide;
  int smallest_text_rows;  // a readable line is at least this tall
};
void PrintTo(const GuideCase& row, std::ostream* out) { *out << row.name; }

const GuideCase kGuideCases[] = {
    {"points4_800x480", 4, 800, 480, true, 10},
    {"points9_800x480", 9, 800, 480, true, 10},
    {"points16_800x480", 16, 800, 480, true, 10},
    {"points25_800x480", 25, 800, 480, true, 10},
    {"points4_3840x2160", 4, 3840, 2160, true, 40},
    {"points9_3840x2160", 9, 3840, 2160, true, 40},
    {"points16_3840x2160", 16, 3840, 2160, true, 40},
    {"points25_3840x2160", 25, 3840, 2160, true, 40},
    {"without_guide_points25_800x480", 25, 800, 480, false, 0},
    {"without_guide_points9_3840x2160", 9, 3840, 2160, false, 0},
};

class Guide : public EveryTouch, public ::testing::WithParamInterface<GuideCase> {};

TEST_P(Guide, OneLineKeepsClearOfEveryTarget) {
  const GuideCase& c = GetParam();
  std::string why;
  x_ = XServer::start_screens(scratch(), {std::to_string(c.width) + "x" + std::to_string(c.height) + "x24"}, 0, &why);
  ASSERT_TRUE(x_) << why;
  std::vector<std::string> args;
  if (c.guide) args.push_back("--guide");
  args.push_back(std::to_string(c.points));
  launch(args);
  const std::vector<Point> targets = shown_targets(c.points, c.width, c.height);
  const std::vector<Sample> samples = panel_samples(targets, c.width, c.height);
  ASSERT_TRUE(wait_first_frame(targets[0]));
  // At the first target and at the second, after the progress moved on.
  for (size_t k = 0; k < 2; ++k) {
    SCOPED_TRACE("at target " + std::to_string(k + 1));
    ASSERT_TRUE(wait_resting(targets[k]));
    TextRows line;
    if (c.guide) {
      EXPECT_TRUE(
          wait_until([&] { return one_line(line = text_rows(grab_screen(display())), c.height); }, Millis(3000)))
          << "no line on the screen";
      EXPECT_GE(line.bottom - line.top + 1, c.smallest_text_rows);
      for (const Point& p : targets) {
        EXPECT_TRUE(line.bottom < p.y - kMarkReach || line.top > p.y + kMarkReach)
            << "the line (rows " << line.top << " to " << line.bottom << ") meets the target at y " << p.y;
      }
    } else {
      // Nothing but white and, within its reach, the mark, once the window's
      // first expose is on the screen.
      std::string stray;
      const auto only_the_mark = [&] {
        const Image screen = grab_screen(display());
        for (int y = 0; y < screen.height; ++y) {
          for (int x = 0; x < screen.width; ++x) {
            const bool near = std::abs(x - targets[k].x) <= kMarkReach && std::abs(y - targets[k].y) <= kMarkReach;
            if (screen.at(x, y) != kWhite && !near) {
              stray = "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") is not white";
              return false;
            }
          }
        }
        return true;
      };
      EXPECT_TRUE(wait_until(only_the_mark, Millis(3000))) << stray;
    }
    ASSERT_NO_FATAL_FAILURE(touch(targets[k], samples[k]));
  }
  kivo_->stop();
}

INSTANTIATE_TEST_SUITE_P(, Guide, ::testing::ValuesIn(kGuideCases), RowName());

}  // namespace
}  // namespace e2e
