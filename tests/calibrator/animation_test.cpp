// The animation tick and the expose copy, recorded through a painter that
// writes down every call, and the glide's eased path.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "animation.h"
#include "layout.h"
#include "run.h"

namespace {

// Runs the calibrator's frame code without a window: a test sets up a CalSession, calls take_tick
// or a copy function with a recording painter, and compares the recorded calls as text. The
// painter's lambdas capture nothing, so what they record sits at namespace scope: calls keeps the
// texts in order, drawn and asked the pixel boxes, and lines the text rows that the Caption tests
// read. These records outlive a test, so the fixture or the test itself must clear them before the
// frame it looks at. The Glide test reads the planned path straight from the session instead.
std::vector<std::string> calls;
bool realized = true;

// Pixel boxes, both ends included, of what the tick draws and asks to redraw.
struct Box {
  int x0, y0, x1, y1;
};
std::vector<Box> drawn, asked;

// Starts with the one-pixel box of the first corner and widens it by the other two. Corners
// (100,182), (105,162) and (95,162) give columns 95 to 105 and rows 162 to 182, which hold the
// whole triangle.
Box corners_box(const DrawPoint p[3]) {
  Box box{p[0].x, p[0].y, p[0].x, p[0].y};
  for (int i = 1; i < 3; ++i) {
    box.x0 = std::min(box.x0, p[i].x), box.x1 = std::max(box.x1, p[i].x);
    box.y0 = std::min(box.y0, p[i].y), box.y1 = std::max(box.y1, p[i].y);
  }
  return box;
}

const char* name(Pen pen) { return pen == Pen::kErase ? "erase" : pen == Pen::kCross ? "cross" : "pulse"; }

// These entries match Painter's members by position, so their order must follow the struct:
// realized test, triangle, ring, rectangle, redraw request, copy. Later members keep their
// defaults until text_recorder or a test fills them in.
const Painter recorder = {
    [] { return realized; },
    [](Pen pen, const DrawPoint p[3]) {
      drawn.push_back(corners_box(p));
      std::ostringstream s;
      s << name(pen) << " triangle (" << p[0].x << "," << p[0].y << ") (" << p[1].x << "," << p[1].y << ") ("
        << p[2].x << "," << p[2].y << ")";
      calls.push_back(s.str());
    },
    [](Pen pen, int x, int y, int w, int h) {
      drawn.push_back({x, y, x + w, y + h});  // an outline may touch its far edges
      calls.push_back(std::string(name(pen)) + " ring " + std::to_string(x) + "," + std::to_string(y) + " " +
                      std::to_string(w) + "x" + std::to_string(h));
    },
    [](Pen pen, int x, int y, int w, int h) {
      drawn.push_back({x, y, x + w - 1, y + h - 1});
      calls.push_back(std::string(name(pen)) + " rectangle " + std::to_string(x) + "," + std::to_string(y) + " " +
                      std::to_string(w) + "x" + std::to_string(h));
    },
    [](int x, int y, int w, int h) {
      asked.push_back({x, y, x + w - 1, y + h - 1});
      calls.push_back("redraw area " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(w) +
                      "x" + std::to_string(h));
    },
    [](int x, int y, int w, int h) {
      calls.push_back("copy " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(w) + "x" +
                      std::to_string(h));
    },
};

std::vector<std::string> redraws() {
  std::vector<std::string> found;
  for (const std::string& call : calls)
    if (call.rfind("redraw", 0) == 0) found.push_back(call);
  return found;
}

// Every pixel that a drawing call of the tick may touch lies in an area the
// tick asked to redraw; the window shows nothing else of the back buffer anew.
::testing::AssertionResult drawn_within_asked() {
  // Goes pixel by pixel because two asked areas may cover a drawn box together with neither
  // holding it whole. An area left over from an earlier frame would count too, so both lists must
  // be cleared for each frame.
  for (const Box& box : drawn) {
    for (int y = box.y0; y <= box.y1; ++y) {
      for (int x = box.x0; x <= box.x1; ++x) {
        const bool covered = std::any_of(asked.begin(), asked.end(), [&](const Box& a) {
          return x >= a.x0 && x <= a.x1 && y >= a.y0 && y <= a.y1;
        });
        if (!covered) return ::testing::AssertionFailure() << "(" << x << ", " << y << ") drawn, never redrawn";
      }
    }
  }
  return ::testing::AssertionSuccess();
}

class TickTest : public ::testing::Test {
 protected:
  void SetUp() override {
    calls.clear();
    drawn.clear();
    asked.clear();
    realized = true;
  }
  bool next_frame() { return take_tick(run, recorder, 0) == Step::kDraw; }
  CalSession run;
};

// The distance of the mark pass is the ring's half width.
int mark_distance_of_tick() {
  // In "pulse ring 83,183 34x34" the position starts at index 11, so the blank found from there is
  // the one before the size; stoi stops at the x and reads 34, which gives 17. The result is -1 if
  // no ring was drawn.
  for (auto it = calls.rbegin(); it != calls.rend(); ++it)
    if (it->rfind("pulse ring", 0) == 0) return std::stoi(it->substr(it->find(' ', 11) + 1)) / 2;
  return -1;
}
int erase_distance_of_tick() {
  // Takes the first erase ring, so calls must hold a single tick: an older ring would answer for
  // the new one. The index 11 fits here too, as erase and pulse are equally long.
  for (const std::string& call : calls)
    if (call.rfind("erase ring", 0) == 0) return std::stoi(call.substr(call.find(' ', 11) + 1)) / 2;
  return -1;
}

TEST_F(TickTest, APulseCycleClosesInOverTwentyTicksAndWraps) {
  run.target_x[0] = 500;
  run.target_y[0] = 400;
  std::vector<std::pair<int, int>> seen;  // (D, E) per tick
  for (int tick = 0; tick < 21; ++tick) {
    calls.clear();
    ASSERT_TRUE(next_frame());
    seen.emplace_back(mark_distance_of_tick(), erase_distance_of_tick());
  }
  // The first step erases at distance 1, where the last step of a cycle leaves the mark, so the
  // wrap at tick 20 looks just like the start.
  EXPECT_EQ(seen[0], std::make_pair(20, 1));
  // Each step erases what the step before it drew: step 1 marks at 19 and erases at 20.
  for (int step = 1; step < 20; ++step) EXPECT_EQ(seen[step], std::make_pair(20 - step, 21 - step)) << step;
  EXPECT_EQ(seen[19], std::make_pair(1, 2));
  EXPECT_EQ(seen[20], std::make_pair(20, 1));
  EXPECT_EQ(run.mark.pulse_step, 1);
  EXPECT_EQ(run.current_point, 0);
}

// A whole pulse cycle and a whole glide, with the target near a corner: each
// frame asks for one box around the mark (and, gliding, the wipe), and all it
// draws lies inside what it asked for.
TEST_F(TickTest, EveryFrameAsksToRedrawOnlyWhatItChanged) {
  run.target_x[0] = 20;
  run.target_y[0] = 15;
  for (int tick = 0; tick < 21; ++tick) {
    calls.clear(), drawn.clear(), asked.clear();
    ASSERT_TRUE(next_frame());
    // The box does not shrink with the pulse. At its widest the mark has ring distance 20 plus
    // triangle length 20, so 20 - 40 = -20, 15 - 40 = -25 and 2 * 40 + 1 = 81. Negative corners
    // are asked for as they are; copy_asked cuts them.
    EXPECT_EQ(redraws(), std::vector<std::string>{"redraw area -20,-25 81x81"}) << "pulse tick " << tick;
    EXPECT_TRUE(drawn_within_asked()) << "pulse tick " << tick;
  }

  run.stage = Stage::kGliding;
  run.mark.glide_step = 1;
  run.mark.pulse_step = 0;
  for (int s = 0; s <= kGlideFrames; ++s) {
    run.mark.glide_x[s] = 20 + 49 * s;
    run.mark.glide_y[s] = 15 + 3 * s;
  }
  for (int s = 1; s <= kGlideFrames; ++s) {
    calls.clear(), drawn.clear(), asked.clear();
    ASSERT_TRUE(next_frame());
    // The wipe's corner is cut at 0 while its size stays 80x80, and the mark's box is not cut.
    // Frame 1 goes from (20,15) to (69,18) and asks for 0,0 80x80 and 29,-22 81x81.
    const std::string wipe = "redraw area " + std::to_string(std::max(0, run.mark.glide_x[s - 1] - 40)) + "," +
                             std::to_string(std::max(0, run.mark.glide_y[s - 1] - 40)) + " 80x80";
    const std::string mark = "redraw area " + std::to_string(run.mark.glide_x[s] - 40) + "," +
                             std::to_string(run.mark.glide_y[s] - 40) + " 81x81";
    EXPECT_EQ(redraws(), (std::vector<std::string>{wipe, mark})) << "glide frame " << s;
    EXPECT_TRUE(drawn_within_asked()) << "glide frame " << s;
  }
  EXPECT_EQ(run.stage, Stage::kWaiting);
}

// Step 3 marks at 20 - 3 = 17 and erases at 21 - 3 = 18, so around (100,200) the old ring starts
// at 82,182 and the new one at 83,183. The cross must follow the erasing: an old ring of distance
// 2 runs over columns 98 to 102, which are the cross's own.
TEST_F(TickTest, PulseFrameDrawsEraseCrossAndMarkInOrder) {
  run.target_x[2] = 100;
  run.target_y[2] = 200;
  run.current_point = 2;
  run.mark.pulse_step = 3;
  ASSERT_TRUE(next_frame());
  const std::vector<std::string> expected = {
      "erase triangle (100,182) (105,162) (95,162)", "erase triangle (118,200) (138,205) (138,195)",
      "erase triangle (100,218) (105,238) (95,238)", "erase triangle (82,200) (62,205) (62,195)",
      "erase ring 82,182 36x36",                     "cross rectangle 98,199 5x3",
      "cross rectangle 99,198 3x5",                  "pulse triangle (100,183) (105,163) (95,163)",
      "pulse triangle (117,200) (137,205) (137,195)", "pulse triangle (100,217) (105,237) (95,237)",
      "pulse triangle (83,200) (63,205) (63,195)",   "pulse ring 83,183 34x34",
      "redraw area 60,160 81x81"};
  EXPECT_EQ(calls, expected);
  EXPECT_EQ(run.mark.pulse_step, 4);
}

// Glide step 5 wipes around entry 4 and draws at entry 5: 70 - 40 = 30 and 40 - 40 = 0 place the
// wipe, 80 - 20 = 60 and 45 - 20 = 25 the ring. The mark keeps distance 20 while it travels.
TEST_F(TickTest, GlideFrameWipesThePreviousPositionAndDrawsFullSize) {
  run.stage = Stage::kGliding;
  run.mark.glide_step = 5;
  run.mark.glide_x[4] = 70, run.mark.glide_y[4] = 40;
  run.mark.glide_x[5] = 80, run.mark.glide_y[5] = 45;
  ASSERT_TRUE(next_frame());
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0], "erase rectangle 30,0 80x80");
  EXPECT_EQ(calls[1], "redraw area 30,0 80x80");
  // The indexes follow the order of a glide frame: wipe and its request at 0 and 1, erase
  // triangles at 2 to 5, erase ring at 6, cross at 7 and 8, mark triangles at 9 to 12, mark ring
  // at 13.
  EXPECT_EQ(calls[6], "erase ring 60,25 40x40");
  EXPECT_EQ(calls[7], "cross rectangle 78,44 5x3");
  EXPECT_EQ(calls[8], "cross rectangle 79,43 3x5");
  EXPECT_EQ(calls[13], "pulse ring 60,25 40x40");
  // The wipe first, then the box around the new mark; no whole-window redraw.
  EXPECT_EQ(redraws(), (std::vector<std::string>{"redraw area 30,0 80x80", "redraw area 40,5 81x81"}));
  EXPECT_EQ(run.mark.glide_step, 6);
  EXPECT_EQ(run.stage, Stage::kGliding);
}

TEST_F(TickTest, TheLastGlideFrameEndsTheGlideAtTheNextTarget) {
  run.stage = Stage::kGliding;
  run.mark.glide_step = 20;
  run.current_point = 0;
  run.mark.glide_to = 1;
  run.mark.glide_x[19] = run.mark.glide_x[20] = 20;
  run.mark.glide_y[19] = run.mark.glide_y[20] = 15;  // the erase square clamps at (0, 0)
  ASSERT_TRUE(next_frame());
  EXPECT_EQ(run.stage, Stage::kWaiting);
  EXPECT_EQ(run.current_point, 1);
  // The step stays at 20, the last index of the path, instead of running past it.
  EXPECT_EQ(run.mark.glide_step, 20);
  EXPECT_EQ(calls[0], "erase rectangle 0,0 80x80");
  // Unlike the wipe, the mark is not cut at the edge: 15 - 20 = -5.
  EXPECT_EQ(calls[13], "pulse ring 0,-5 40x40");
}

TEST_F(TickTest, AWindowWithoutItsXWindowEndsTheTimer) {
  realized = false;
  run.mark.pulse_step = 7;
  EXPECT_FALSE(next_frame());
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(run.mark.pulse_step, 7);

  // While gliding, the end of the glide and the wipe come first.
  run.stage = Stage::kGliding;
  run.mark.glide_step = 20;
  run.mark.glide_to = 1;
  EXPECT_FALSE(next_frame());
  EXPECT_EQ(run.stage, Stage::kWaiting);
  EXPECT_EQ(run.current_point, 1);
  // These two calls are the wipe and its redraw request; nothing of the mark follows.
  EXPECT_EQ(calls.size(), 2u);
}

struct ExposeCase {
  const char* name;
  DrawRect area;
  std::vector<DrawRect> region;
  std::vector<std::string> copies;
};

// The pixel counts explain the choice. The three bands hold 400 + 6825 + 486 = 7711 pixels and
// their box 91 * 86 = 7826, so the bands are copied singly; the two halves of 100x40 hold 4000, as
// many as their box, so one copy does.
const ExposeCase kExposeCases[] = {
    {"one rectangle: the area itself", {60, 160, 81, 81}, {{60, 160, 81, 81}}, {"copy 60,160 81x81"}},
    {"no region given: the area", {5, 6, 7, 8}, {}, {"copy 5,6 7x8"}},
    // A glide frame: the wipe and the new mark overlap; three bands copy less than their box.
    {"overlapping squares: each band",
     {30, 0, 91, 86},
     {{30, 0, 80, 5}, {30, 5, 91, 75}, {40, 80, 81, 6}},
     {"copy 30,0 80x5", "copy 30,5 91x75", "copy 40,80 81x6"}},
    // Two windows unmapped at once, far apart: their box would be most of the screen.
    {"two far corners: each rectangle",
     {0, 0, 1024, 768},
     {{0, 0, 300, 200}, {824, 668, 200, 100}},
     {"copy 0,0 300x200", "copy 824,668 200x100"}},
    {"rectangles that fill their box: the box in one copy",
     {0, 0, 100, 40},
     {{0, 0, 100, 20}, {0, 20, 100, 20}},
     {"copy 0,0 100x40"}},
};

TEST_F(TickTest, AnExposeCopiesOnlyTheExposedArea) {
  for (const ExposeCase& row : kExposeCases) {
    calls.clear();
    copy_exposed(recorder, row.area, row.region.data(), static_cast<int>(row.region.size()));
    EXPECT_EQ(calls, row.copies) << row.name;
  }
}

struct AskedCase {
  const char* name;
  std::vector<DrawRect> asked;
  std::vector<std::string> copies;
};

// What a frame asked for, on a 1024x768 back buffer.
const AskedCase kAskedCases[] = {
    {"the first target's box, cut at the corner", {{-20, -25, 81, 81}}, {"copy 0,0 61x56"}},
    {"a box beyond the far corner: what is inside", {{1000, 740, 81, 81}}, {"copy 1000,740 24x28"}},
    {"nothing inside the buffer: no copy", {{-100, -100, 50, 50}, {1024, 0, 10, 10}}, {}},
    // A glide frame: the wipe and the mark overlap, so their box copies less than both.
    {"a glide's wipe and mark: their box", {{30, 0, 80, 80}, {40, 5, 81, 81}}, {"copy 30,0 91x86"}},
    {"a line's band and the mark far below: each",
     {{0, 300, 1024, 30}, {-20, 712, 81, 81}},
     {"copy 0,300 1024x30", "copy 0,712 61x56"}},
    {"more areas than are kept: their box",
     {{0, 0, 1, 1},
      {10, 0, 1, 1},
      {20, 0, 1, 1},
      {30, 0, 1, 1},
      {40, 0, 1, 1},
      {50, 0, 1, 1},
      {60, 0, 1, 1},
      {70, 0, 1, 1},
      {80, 0, 1, 1}},
     {"copy 0,0 81x1"}},
};

// Areas are cut to the buffer first: of the first target's box -20 + 81 = 61 by -25 + 81 = 56
// remain. Then the smaller total wins: the glide's areas hold 6400 + 6561 pixels and their box
// 7826, but the band and the cut mark hold 30720 + 3416 and their box 479232. The nine single
// pixels get their box of 81 because of their number, not their size.
TEST_F(TickTest, AFrameCopiesWhatItAskedForWithinTheBackBuffer) {
  for (const AskedCase& row : kAskedCases) {
    calls.clear();
    copy_asked(recorder, row.asked.data(), static_cast<int>(row.asked.size()), 1024, 768);
    EXPECT_EQ(calls, row.copies) << row.name;
  }
}

std::vector<int> path_of(const int32_t* glide) { return std::vector<int>(glide, glide + kGlideFrames + 1); }

// A position is the start plus a share of the way, with the offset cut to whole pixels. The first
// share is a hundredth: of 984 pixels that is 9.84, so 20 + 9 = 29 going right and 1004 - 9 = 995
// going left. Cutting the position instead would give 994 and make the two directions differ.
TEST(Glide, EasesAlongOneAxisTheSameWayInBothDirections) {
  CalSession run;
  take_targets(run, layout_targets(4, 1024, 768));
  struct GlideCase {
    int from;
    std::vector<int> x, y;
  };
  const std::vector<int> top(21, 15), right(21, 1004), bottom(21, 753);
  const GlideCase cases[] = {
      {0, {20, 29, 49, 79, 118, 167, 226, 295, 374, 462, 561, 649, 728, 797, 856, 905, 944, 974, 994, 1004, 1004}, top},
      {1, right, {15, 22, 37, 59, 88, 125, 169, 221, 280, 347, 420, 487, 546, 598, 642, 679, 708, 730, 745, 753, 753}},
      {2, {1004, 995, 975, 945, 906, 857, 798, 729, 650, 562, 463, 375, 296, 227, 168, 119, 80, 50, 30, 20, 20}, bottom},
  };
  for (const GlideCase& c : cases) {
    SCOPED_TRACE(c.from);
    // Any value but 1 would do: it lets the check below show that plan_glide itself sets the step
    // back to the first frame.
    run.mark.glide_step = 20;
    plan_glide(run, c.from, c.from + 1);
    EXPECT_EQ(path_of(run.mark.glide_x), c.x);
    EXPECT_EQ(path_of(run.mark.glide_y), c.y);
    EXPECT_EQ(run.mark.glide_x[19], run.mark.glide_x[20]);
    EXPECT_EQ(run.mark.glide_step, 1);
  }
}

}  // namespace

namespace {

// A painter that also writes text: a line is 6/5 of its font size high.
struct Line {
  std::string text;
  int top, height;
};
// The Caption tests have no fixture to empty this, so they clear it themselves before the frame
// they look at.
std::vector<Line> lines;
Painter text_recorder() {
  // A line leaves only its text in calls, enough to find its place in the drawing order; its rows
  // go into lines. A font size of 20 makes it 20 * 6 / 5 = 24 high.
  Painter painter = recorder;
  painter.line_size = [](const char*, int pixels) { return TextSize{0, pixels * 6 / 5}; };
  painter.line = [](const char* text, int top, int pixels) {
    lines.push_back({text, top, pixels * 6 / 5});
    calls.push_back(std::string("line ") + text);
  };
  return painter;
}

// Rows of pixels a mark at rest may touch, at every target.
bool touches_a_mark(const CalSession& run, const Line& line) {
  // Only rows are compared, as if the line ran across the whole screen. With a reach of 40, a
  // target at y 15 takes the rows up to 55, so a line starting at row 56 is clear of it.
  for (int i = 0; i < run.options.point_count; ++i) {
    const int top = run.target_y[i] - kMarkReach, bottom = run.target_y[i] + kMarkReach;
    if (line.top <= bottom && line.top + line.height - 1 >= top) return true;
  }
  return false;
}

TEST(Caption, TheGuideLineKeepsClearOfEveryTargetFromSmallToLargeScreens) {
  const Painter painter = text_recorder();
  struct Size {
    int width, height;
  };
  // The size check in the loop turns a line's height back into its font size. Both integer
  // divisions round down, so the result is never above the real size and a pass proves the bound:
  // 31 becomes 37 and then 30.
  for (const Size& size : {Size{800, 480}, Size{1024, 768}, Size{1920, 1080}, Size{3840, 2160}}) {
    for (int count : {4, 9, 16, 25}) {
      SCOPED_TRACE(std::to_string(count) + " points on " + std::to_string(size.width) + "x" +
                   std::to_string(size.height));
      CalSession run;
      run.options.point_count = count;
      run.screen_width = size.width, run.screen_height = size.height;
      run.options.guide = true;
      take_targets(run, layout_targets(count, size.width, size.height));
      lines.clear();
      ASSERT_EQ(take_tick(run, painter, 0), Step::kDraw);
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].text, "Touch the centre of the cross (1 of " + std::to_string(count) + "). Esc cancels.");
      EXPECT_FALSE(touches_a_mark(run, lines[0])) << "line at " << lines[0].top << ", " << lines[0].height << " high";
      // Readable: at least 14 px on the smallest screen, larger on larger ones.
      EXPECT_GE(lines[0].height * 5 / 6, size.height >= 1080 ? 30 : 14);
      lines.clear();
      take_tick(run, painter, 75);
      EXPECT_TRUE(lines.empty()) << "an unchanged line is not drawn again";
    }
  }
}

// A glide across the line wipes it; the line is put back after the wipes and
// before the mark, on every frame that wiped it, and shows the new progress.
TEST(Caption, AGlideAcrossTheLinePutsItBackUnderTheMark) {
  const Painter painter = text_recorder();
  CalSession run;
  run.options.point_count = 9;
  run.screen_width = 1024, run.screen_height = 768;
  run.options.guide = true;
  take_targets(run, layout_targets(9, 1024, 768));
  take_tick(run, painter, 0);
  // Two whole glides bring the mark from index 0 to index 2. plan_glide has to come first because
  // it sets the glide step to 1; the inner loop ends when the last frame sets the stage to
  // waiting.
  for (int i = 0; i < 2; ++i) {
    plan_glide(run, run.current_point, run.current_point + 1);
    run.stage = Stage::kGliding;
    while (run.stage == Stage::kGliding) take_tick(run, painter, 0);
  }
  // Target 3 lies at the right end of the top row; the glide to target 4 runs down through the line.
  const int top = run.caption.top, height = run.caption.height;
  plan_glide(run, run.current_point, run.current_point + 1);
  run.stage = Stage::kGliding;
  int put_back = 0;
  while (run.stage == Stage::kGliding) {
    const int step = run.mark.glide_step;
    // The rows this frame changes, from the wipe around the old position and the box around the
    // new one. With a reach of 40, a move from y 100 to 120 gives 60 to 139 and 80 to 160,
    // together 60 to 160.
    const int wiped_top =
        std::min(std::max(0, run.mark.glide_y[step - 1] - kMarkReach), run.mark.glide_y[step] - kMarkReach);
    const int wiped_bottom = std::max(std::max(0, run.mark.glide_y[step - 1] - kMarkReach) + 2 * kMarkReach - 1,
                                      run.mark.glide_y[step] + kMarkReach);
    const bool wiped = wiped_top < top + height && wiped_bottom >= top;
    calls.clear(), lines.clear();
    take_tick(run, painter, 0);
    const auto line =
        std::find_if(calls.begin(), calls.end(), [](const std::string& c) { return c.rfind("line", 0) == 0; });
    const auto cross =
        std::find_if(calls.begin(), calls.end(), [](const std::string& c) { return c.rfind("cross", 0) == 0; });
    SCOPED_TRACE("glide frame " + std::to_string(step));
    // The first frame also brings the new progress.
    EXPECT_EQ(line != calls.end(), wiped || step == 1);
    if (line == calls.end()) continue;
    ++put_back;
    EXPECT_LT(line - calls.begin(), cross - calls.begin()) << "the line goes in before the mark";
    // The text already counts the target the glide leads to, index 3 plus 1, although
    // current_point moves on only with the last frame.
    EXPECT_EQ(lines.back().text, "Touch the centre of the cross (4 of 9). Esc cancels.");
  }
  EXPECT_GT(put_back, 0);
}

// A configure makes a new, blank back buffer: the unchanged line goes into it
// again, where it was, with nothing of the old band to erase.
TEST(Caption, ANewBackBufferGetsTheLineAgain) {
  static bool renewed = false;
  Painter painter = text_recorder();
  painter.take_new_buffer = [] {
    // Answers true once for each renewal and false after that, so the line must go in again on the
    // very tick that asks.
    const bool was = renewed;
    renewed = false;
    return was;
  };
  CalSession run;
  run.options.point_count = 9;
  run.screen_width = 1024, run.screen_height = 768;
  run.options.guide = true;
  take_targets(run, layout_targets(9, 1024, 768));
  lines.clear();
  take_tick(run, painter, 0);
  ASSERT_EQ(lines.size(), 1u);
  const Line first = lines[0];
  lines.clear();
  take_tick(run, painter, 75);
  EXPECT_TRUE(lines.empty()) << "an unchanged line is not drawn again";
  renewed = true;
  calls.clear();
  take_tick(run, painter, 150);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, first.text);
  EXPECT_EQ(lines[0].top, first.top);
  // A pulse frame erases the mark with triangles and a ring, so an erase rectangle here could only
  // come from the line's old band.
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                          [](const std::string& c) { return c.rfind("erase rectangle", 0) == 0; }),
            0);
  lines.clear();
  take_tick(run, painter, 225);
  EXPECT_TRUE(lines.empty());
}

TEST(Caption, AnAskedAgainTargetShowsWhyUntilATouchCountsAndThenTheLineGoes) {
  const Painter painter = text_recorder();
  CalSession run;
  run.options.point_count = 4;
  run.screen_width = 1024, run.screen_height = 768;
  take_targets(run, layout_targets(4, 1024, 768));
  lines.clear(), calls.clear();
  take_tick(run, painter, 0);
  EXPECT_TRUE(lines.empty()) << "without --guide and nothing asked, no text";
  run.refused = Refusal::kFarFromTarget;
  take_tick(run, painter, 75);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "That touch was far from the target: touch it again.");
  // Kept now because the next tick empties the caption, and the band it must erase is the old one.
  const int top = run.caption.top, height = run.caption.height;
  run.refused = Refusal::kNone;
  calls.clear();
  take_tick(run, painter, 150);
  // Index 5, because the frame first erases the old mark with four triangles and a ring, at 0 to
  // 4. The band is as wide as the screen.
  EXPECT_EQ(calls[4 + 1], "erase rectangle 0," + std::to_string(top) + " 1024x" + std::to_string(height));
  EXPECT_EQ(run.caption.text, "");
}

}  // namespace
