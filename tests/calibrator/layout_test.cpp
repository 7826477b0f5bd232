// Target layout: grid lines, serpentine order and the reset of a fresh run.
#include <gtest/gtest.h>

#include <vector>

#include "layout.h"
#include "run.h"

namespace {

// Each grid line is listed once, so both lists have n entries for n * n points; the test combines
// them into the targets.
struct LayoutCase {
  int width, height, points;
  std::vector<int> columns, rows;
};

// Display order of grid position (row, column) in a serpentine of n columns.
int display_index(int row, int column, int n) { return row * n + (row % 2 == 0 ? column : n - 1 - column); }

TEST(Layout, GridLinesAndSerpentineOrder) {
  // The margin is a fiftieth of the side, rounded down: 1024 gives 20 and so the outer columns 20
  // and 1004. Inner lines are not evenly stepped whole numbers: with 16 points the gaps are 327,
  // 328 and 329, so a fixed step of 328 would fail.
  const LayoutCase cases[] = {
      {1024, 768, 4, {20, 1004}, {15, 753}},
      {1024, 768, 9, {20, 512, 1004}, {15, 384, 753}},
      {1024, 768, 16, {20, 347, 675, 1004}, {15, 260, 506, 753}},
      {1024, 768, 25, {20, 265, 511, 757, 1004}, {15, 199, 383, 567, 753}},
      {1920, 1080, 4, {38, 1882}, {21, 1059}},
      {1920, 1080, 9, {38, 960, 1882}, {21, 540, 1059}},
      {1920, 1080, 16, {38, 652, 1266, 1882}, {21, 366, 712, 1059}},
      {1920, 1080, 25, {38, 498, 959, 1420, 1882}, {21, 280, 539, 798, 1059}},
      {800, 600, 16, {16, 272, 528, 784}, {12, 204, 396, 588}},
      {800, 600, 25, {16, 208, 400, 592, 784}, {12, 156, 300, 444, 588}},
      {40, 30, 4, {0, 40}, {0, 30}},  // under 50 pixels the margin is 0
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " " << c.points);
    CalSession run;
    // Left-overs of an earlier layout must all go.
    for (int i = 0; i < kMaxPoints; ++i) run.target_x[i] = run.target_y[i] = run.raw_x[i] = run.raw_y[i] = 77;
    // A run left in the middle must start again at its first target.
    run.current_point = 5;
    take_targets(run, layout_targets(c.points, c.width, c.height));

    const int n = static_cast<int>(c.columns.size());
    for (int row = 0; row < n; ++row) {
      for (int column = 0; column < n; ++column) {
        // In a 3 by 3 grid, row 1 and column 0 give 1 * 3 + 2 = 5, the last target of the row that
        // runs right to left.
        const int k = display_index(row, column, n);
        EXPECT_EQ(run.target_x[k], c.columns[column]) << "target " << k;
        EXPECT_EQ(run.target_y[k], c.rows[row]) << "target " << k;
      }
    }
    // Slots behind the count must not keep targets of a larger layout.
    for (int i = c.points; i < kMaxPoints; ++i) {
      EXPECT_EQ(run.target_x[i], 0);
      EXPECT_EQ(run.target_y[i], 0);
    }
    // Samples are cleared in all slots, used or not.
    for (int i = 0; i < kMaxPoints; ++i) {
      EXPECT_EQ(run.raw_x[i], 0);
      EXPECT_EQ(run.raw_y[i], 0);
    }
    EXPECT_EQ(run.current_point, 0);
  }
}

TEST(Layout, NinePointsOnTheCommonScreenInDisplayOrder) {
  const Targets targets = layout_targets(9, 1024, 768);
  EXPECT_EQ(targets.count, 9);
  // Written out by hand, so a mistake in display_index cannot hide here. Target 3 lies directly
  // below target 2, at the right edge.
  const int expected[9][2] = {{20, 15},  {512, 15},  {1004, 15},  {1004, 384}, {512, 384},
                              {20, 384}, {20, 753}, {512, 753}, {1004, 753}};
  for (int k = 0; k < 9; ++k) {
    EXPECT_EQ(targets.x[k], expected[k][0]) << k;
    EXPECT_EQ(targets.y[k], expected[k][1]) << k;
  }
}

}  // namespace
