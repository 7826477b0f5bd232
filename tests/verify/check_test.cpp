// Check points, errors in tenths, the verdict, the stages of a run and where texts go.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "check.h"
#include "text_band.h"

// Found by argument lookup, so CheckPoint's own namespace (the global one).
bool operator==(const CheckPoint& a, const CheckPoint& b) { return a.x == b.x && a.y == b.y; }
// GoogleTest finds this by argument lookup as well and uses it in failure messages, so a wrong
// point reads as (768, 192) instead of a dump of its bytes.
void PrintTo(const CheckPoint& p, std::ostream* out) { *out << "(" << p.x << ", " << p.y << ")"; }

namespace {

// The area is given by its origin and size, and expected lists the points in the order in which a
// run asks for them: clockwise from the top left with the centre last for 5, row by row for 9.
struct LayoutCase {
  int count, x0, y0, width, height;
  std::vector<CheckPoint> expected;
};

// For 1024x768 the quarters are 1024 / 4 = 256 and 3 * 1024 / 4 = 768; the sixths are 1024 / 6 =
// 170, 3 * 1024 / 6 = 512 and 5 * 1024 / 6 = 853, each cut to a whole pixel. Counts other than 5
// and 9, here 4 and 25, must give an empty list.
TEST(CheckPoints, QuartersThenTheCentreOrTheSixthsGridInRootPixels) {
  const LayoutCase cases[] = {
      {5, 0, 0, 1024, 768, {{256, 192}, {768, 192}, {768, 576}, {256, 576}, {512, 384}}},
      // A monitor right of another: the same points, moved by its origin.
      {5, 1280, 0, 1024, 768, {{1536, 192}, {2048, 192}, {2048, 576}, {1536, 576}, {1792, 384}}},
      // Integer arithmetic: 3 * 1023 / 4 is 767, never 767.25 rounded up.
      {5, 0, 0, 1023, 767, {{255, 191}, {767, 191}, {767, 575}, {255, 575}, {511, 383}}},
      {9, 0, 0, 1024, 768,
       {{170, 128}, {512, 128}, {853, 128}, {170, 384}, {512, 384}, {853, 384}, {170, 640},
        {512, 640}, {853, 640}}},
      {9, 100, 50, 800, 600,
       {{233, 150}, {500, 150}, {766, 150}, {233, 350}, {500, 350}, {766, 350}, {233, 550},
        {500, 550}, {766, 550}}},
      {4, 0, 0, 1024, 768, {}},
      {25, 0, 0, 1024, 768, {}},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " on " << c.width << "x" << c.height << " at "
                                    << c.x0 << "," << c.y0);
    // Comparing whole vectors checks the order and the number of points too, through the
    // operator== above.
    EXPECT_EQ(layout_check_points(c.count, c.x0, c.y0, c.width, c.height), c.expected);
  }
}

// The distance is worked out in pixels, times ten, then rounded: (10, 1) gives 10.0499 and so 100,
// while (-7, -7) gives 9.899 and so 99. The last case is 2127.4586 px, where cutting off instead
// of rounding would give 21274.
TEST(CheckPoints, ErrorIsTheDistanceRoundedToATenth) {
  struct Case {
    CheckPoint cross, touch;
    int32_t tenths;
  } cases[] = {
      {{768, 192}, {768, 192}, 0},   {{768, 192}, {808, 192}, 400}, {{768, 192}, {728, 192}, 400},
      {{0, 0}, {3, 4}, 50},          {{0, 0}, {1, 1}, 14},          {{0, 0}, {10, 1}, 100},
      {{0, 0}, {-7, -7}, 99},        {{2048, 576}, {0, 0}, 21275},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_tenths(c.cross, c.touch), c.tenths)
        << "touch (" << c.touch.x << ", " << c.touch.y << ")";
  }
}

// Cross and touch are both left at the origin, so the verdict has to come from the stored tenths;
// working the errors out again from the points would give 0 everywhere and fail the cases.
std::vector<CheckedTouch> touches_with(const std::vector<int32_t>& tenths) {
  std::vector<CheckedTouch> touches;
  for (int32_t t : tenths) touches.push_back({{0, 0}, {0, 0}, t});
  return touches;
}

// The limit is in whole pixels but the errors are in tenths, so 10 px allows 100 tenths and 101 is
// already too much. The index of the worst touch counts from 0 and stays 0 when all errors are 0.
TEST(Verdict, GoodUpToTheLimitAndTheFirstLargestErrorIsNamed) {
  struct Case {
    const char* name;
    std::vector<int32_t> tenths;
    int32_t limit;
    bool good;
    int worst;
    int32_t largest;
  } cases[] = {
      {"all on their crosses", {0, 0, 0, 0, 0}, 10, true, 0, 0},
      {"exactly the limit is good", {20, 100, 5, 0, 0}, 10, true, 1, 100},
      // 10.04 px prints as 10.0 and is judged as printed.
      {"a tenth over is not", {20, 101, 5, 0, 0}, 10, false, 1, 101},
      {"touch 2 forty pixels off", {0, 400, 0, 0, 0}, 10, false, 1, 400},
      {"a limit of 50 takes it", {0, 400, 0, 0, 0}, 50, true, 1, 400},
      {"ties name the first", {30, 90, 90, 10, 0}, 5, false, 1, 90},
      {"limit 0 wants every touch exact", {0, 0, 0, 0, 1}, 0, false, 4, 1},
      {"limit 0 with exact touches", {0, 0, 0, 0, 0}, 0, true, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Verdict v = judge(touches_with(c.tenths), c.limit);
    EXPECT_EQ(v.good, c.good);
    EXPECT_EQ(v.worst, c.worst);
    EXPECT_EQ(v.largest_tenths, c.largest);
    // The verdict carries its limit along because the reports are given only the touches and the
    // verdict, and they print the limit.
    EXPECT_EQ(v.limit, c.limit);
  }
}

// A run ready for its first touch: the crosses are laid out, no touch is stored, and the stage is
// the one a new VerifyRun starts in.
VerifyRun five_point_run(int32_t limit = 10) {
  VerifyRun run;
  run.crosses = layout_check_points(5, 0, 0, 1024, 768);
  run.limit = limit;
  return run;
}

TEST(Run, EachTouchTakesTheNextCrossAndTheLastShowsTheVerdict) {
  VerifyRun run = five_point_run();
  // A copy taken before the first touch, so the checks below compare with the crosses as laid out,
  // whatever take_touch does to the run.
  const std::vector<CheckPoint> crosses = run.crosses;
  // Until the last cross has been touched the status is that of a stopped run, even though no
  // error has been found.
  EXPECT_EQ(exit_status(run), kExitStopped);
  for (size_t i = 0; i < crosses.size(); ++i) {
    CheckPoint where = crosses[i];
    // Only the second touch is off, by 40 px or 400 tenths, which is above the limit of 10 px and
    // decides the verdict.
    if (i == 1) where.x += 40;
    const Step step = take_touch(run, where);
    EXPECT_EQ(step, i + 1 < crosses.size() ? Step::kNextCross : Step::kVerdict) << "touch " << i;
    // This has to be an ASSERT: the next lines index touches[i], which would read past the end if
    // the touch had not been stored.
    ASSERT_EQ(run.touches.size(), i + 1);
    EXPECT_EQ(run.touches[i].cross, crosses[i]);
    EXPECT_EQ(run.touches[i].touch, where);
    EXPECT_EQ(run.touches[i].error_tenths, i == 1 ? 400 : 0);
  }
  EXPECT_EQ(run.stage, Stage::kVerdict);
  EXPECT_EQ(exit_status(run), kExitCalibrateAgain);

  // The touch after the verdict closes it and is no check of its own.
  EXPECT_EQ(take_touch(run, {1, 1}), Step::kClose);
  // Once closed, the run ignores further touches, keeps its five stored ones and keeps the status
  // the verdict gave it.
  EXPECT_EQ(run.stage, Stage::kClosed);
  EXPECT_EQ(take_touch(run, {1, 1}), Step::kIgnored);
  EXPECT_EQ(run.touches.size(), crosses.size());
  EXPECT_EQ(exit_status(run), kExitCalibrateAgain);
}

// Closing a run must not change its result: with 4 of 5 crosses touched it counts as stopped,
// however exact the touches were, and with all 5 it keeps the verdict.
TEST(Run, StatusFollowsWhatWasTouchedWhenTheRunEnds) {
  struct Case {
    const char* name;
    int touches;  // on their crosses
    int32_t limit;
    int status;
  } cases[] = {
      {"stopped before any touch", 0, 10, kExitStopped},
      {"stopped before the last", 4, 10, kExitStopped},
      {"closed during the verdict", 5, 10, kExitGood},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VerifyRun run = five_point_run(c.limit);
    for (int i = 0; i < c.touches; ++i) take_touch(run, run.crosses[i]);
    close_run(run);
    EXPECT_EQ(take_touch(run, {0, 0}), Step::kIgnored);
    EXPECT_EQ(run.touches.size(), static_cast<size_t>(c.touches));
    EXPECT_EQ(exit_status(run), c.status);
  }
  // A run without crosses or touches must not pass as good merely because no error exceeds its
  // limit.
  EXPECT_EQ(exit_status(VerifyRun{}), kExitStopped);
}

// The smallest distance from a check point to a text block [top, top + height).
int clearance(const std::vector<CheckPoint>& crosses, int top, int height) {
  // Larger than any distance on a screen, so the first point replaces it; with no points at all it
  // is returned as it is.
  int nearest = 1 << 30;
  for (const CheckPoint& p : crosses) {
    // Below the block the distance counts from its last row, top + height - 1, and a point inside
    // gives 0. A block at 64 that is 24 high ends at row 87, so a cross at 192 is 105 px away.
    const int d = p.y < top ? top - p.y : p.y >= top + height ? p.y - (top + height - 1) : 0;
    nearest = std::min(nearest, d);
  }
  return nearest;
}

// The rows come out unsorted and repeated, 192, 192, 576, 576, 384 for five points on 768 px, so
// text_top has to cope with both.
std::vector<int> rows_of(const std::vector<CheckPoint>& crosses) {
  std::vector<int> rows;
  for (const CheckPoint& p : crosses) rows.push_back(p.y);
  return rows;
}

// With rows at 192 and 384, the text may use rows 232 to 344, which are 113 rows; a text of 34
// leaves 79, half of that is 39, and 232 + 39 gives the expected 271.
TEST(TextBand, TextsKeepFortyPixelsFromEveryCross) {
  struct Case {
    const char* name;
    int count, width, height, text_height;
    Band band;
    int top;
  } cases[] = {
      // The prompt above the crosses: rows at 192, 384, 576; the band 0..152.
      {"prompt, 5 points, 768 high", 5, 1024, 768, 24, Band::kTop, 64},
      {"prompt, 9 points, 768 high", 9, 1024, 768, 24, Band::kTop, 32},
      // The verdict between the top row and the centre row, nearest the middle.
      {"verdict, 5 points", 5, 1024, 768, 34, Band::kNearestCentre, 271},
      {"verdict of two lines, 9 points", 9, 1024, 768, 68, Band::kNearestCentre, 222},
      // 9 points on 360 px: rows at 60, 180, 300; the band above holds 21 px.
      {"prompt that cannot go above", 9, 400, 360, 24, Band::kTop, 108},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<CheckPoint> crosses = layout_check_points(c.count, 0, 0, c.width, c.height);
    const int top = text_top(rows_of(crosses), kTextClearance, c.height, c.text_height, c.band);
    EXPECT_EQ(top, c.top);
    // Measured apart from the expected top, so a wrong number in the table cannot hide a text that
    // comes too close to a cross.
    EXPECT_GE(clearance(crosses, top, c.text_height), kTextClearance);
    EXPECT_GE(top, 0);
    EXPECT_LE(top + c.text_height, c.height);
  }
}

// On 120 px the rows are 20, 60 and 100, so no row is 40 px from all of them. The text then goes
// to the top edge for kTop, or to the middle, (120 - 30) / 2 = 45.
TEST(TextBand, WithNoRoomAnywhereTheTextStillStaysOnTheArea) {
  const std::vector<CheckPoint> crosses = layout_check_points(9, 0, 0, 200, 120);
  EXPECT_EQ(text_top(rows_of(crosses), kTextClearance, 120, 30, Band::kTop), 0);
  EXPECT_EQ(text_top(rows_of(crosses), kTextClearance, 120, 30, Band::kNearestCentre), 45);
}

}  // namespace

namespace {

// The texts keep their size up to 1024x768 and grow with the smaller ratio above it.
TEST(TextPixels, GrowWithTheSmallerRatioOfTheMonitor) {
  // For 1920x1080 the ratios are 1.875 and 1.40625; the smaller gives 39.375, cut to 39. A monitor
  // that is large in one direction only keeps 28, and so does one below 1024x768.
  const struct {
    int width, height, expected;
  } rows[] = {{800, 600, 28}, {1024, 768, 28}, {1920, 1080, 39}, {3840, 2160, 78}, {3840, 768, 28}, {1024, 4000, 28},
              {7680, 4320, 157}};
  for (const auto& row : rows) {
    EXPECT_EQ(text_pixels(28, row.width, row.height), row.expected) << row.width << "x" << row.height;
  }
}

}  // namespace
