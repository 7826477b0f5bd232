// The animation tick, recorded through a painter that writes down every call.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "animation.h"
#include "session.h"

namespace {

// Replaces real drawing with a recorder that turns painter calls into lines of text, so that a
// frame can be compared as strings. A test prepares the global session, runs animation_tick, then
// checks both the recorded calls and how the tick moved the session on. The frames covered are the
// pulse, where a mark closes in on the target, and the glide, which carries the full-size mark
// from one target to the next. The session, the call list and the realized flag are shared, so the
// fixture resets them before each test.
std::vector<std::string> calls;
bool realized = true;

const char* name(Pen pen) { return pen == Pen::kErase ? "erase" : pen == Pen::kCross ? "cross" : "pulse"; }

// The lambdas stand in the order of Painter's members. They capture nothing, so the globals above
// are their only way to reach a test.
const Painter recorder = {
    [] { return realized; },
    [](Pen pen, const DrawPoint p[3]) {
      std::ostringstream s;
      s << name(pen) << " triangle (" << p[0].x << "," << p[0].y << ") (" << p[1].x << "," << p[1].y << ") ("
        << p[2].x << "," << p[2].y << ")";
      calls.push_back(s.str());
    },
    [](Pen pen, int x, int y, int w, int h) {
      calls.push_back(std::string(name(pen)) + " ring " + std::to_string(x) + "," + std::to_string(y) + " " +
                      std::to_string(w) + "x" + std::to_string(h));
    },
    [](Pen pen, int x, int y, int w, int h) {
      calls.push_back(std::string(name(pen)) + " rectangle " + std::to_string(x) + "," + std::to_string(y) + " " +
                      std::to_string(w) + "x" + std::to_string(h));
    },
    [](int x, int y, int w, int h) {
      calls.push_back("redraw area " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(w) +
                      "x" + std::to_string(h));
    },
    [] { calls.push_back("redraw window"); },
};

class TickTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session = CalSession{};
    calls.clear();
    realized = true;
  }
};

// The distance of the mark pass is the ring's half width.
int mark_distance_of_tick() {
  // "pulse ring " is 11 characters long, so the search for a space starts inside the coordinates
  // and finds the one before the size. In "pulse ring 480,380 40x40" stoi reads 40 and stops at
  // the x, which gives a distance of 20; -1 means no ring was drawn.
  for (auto it = calls.rbegin(); it != calls.rend(); ++it)
    if (it->rfind("pulse ring", 0) == 0) return std::stoi(it->substr(it->find(' ', 11) + 1)) / 2;
  return -1;
}
int erase_distance_of_tick() {
  for (const std::string& call : calls)
    if (call.rfind("erase ring", 0) == 0) return std::stoi(call.substr(call.find(' ', 11) + 1)) / 2;
  return -1;
}

// Each tick first erases the mark at the distance where the tick before left it, so E is the
// previous D. The 21st tick shows the wrap: it erases the mark at 1 and draws at 20 again, leaving
// pulse_step at 1.
TEST_F(TickTest, APulseCycleClosesInOverTwentyTicksAndWraps) {
  session.target_x[0] = 500;
  session.target_y[0] = 400;
  std::vector<std::pair<int, int>> seen;  // (D, E) per tick
  for (int tick = 0; tick < 21; ++tick) {
    calls.clear();
    ASSERT_TRUE(animation_tick(recorder));
    seen.emplace_back(mark_distance_of_tick(), erase_distance_of_tick());
  }
  EXPECT_EQ(seen[0], std::make_pair(20, 1));
  for (int step = 1; step < 20; ++step) EXPECT_EQ(seen[step], std::make_pair(20 - step, 21 - step)) << step;
  EXPECT_EQ(seen[19], std::make_pair(1, 2));
  EXPECT_EQ(seen[20], std::make_pair(20, 1));
  EXPECT_EQ(session.pulse_step, 1);
  EXPECT_EQ(session.current_point, 0);
}

// At step 3 the old mark lies at distance 18 and the new one at 17, so the rings are 36 and 34
// wide around (100,200). The cross comes between the two passes because erasing could damage it.
TEST_F(TickTest, PulseFrameDrawsEraseCrossAndMarkInOrder) {
  session.target_x[2] = 100;
  session.target_y[2] = 200;
  session.current_point = 2;
  session.pulse_step = 3;
  ASSERT_TRUE(animation_tick(recorder));
  const std::vector<std::string> expected = {
      "erase triangle (100,182) (105,162) (95,162)", "erase triangle (118,200) (138,205) (138,195)",
      "erase triangle (100,218) (105,238) (95,238)", "erase triangle (82,200) (62,205) (62,195)",
      "erase ring 82,182 36x36",                     "cross rectangle 98,199 5x3",
      "cross rectangle 99,198 3x5",                  "pulse triangle (100,183) (105,163) (95,163)",
      "pulse triangle (117,200) (137,205) (137,195)", "pulse triangle (100,217) (105,237) (95,237)",
      "pulse triangle (83,200) (63,205) (63,195)",   "pulse ring 83,183 34x34",
      "redraw window"};
  EXPECT_EQ(calls, expected);
  EXPECT_EQ(session.pulse_step, 4);
}

// Step 5 wipes around path point 4: (70,40) less 40 gives the corner (30,0). The mark then goes to
// point 5 at distance 20, so its ring starts at (60,25). The two wipe calls push the usual pulse
// calls two places down the list.
TEST_F(TickTest, GlideFrameWipesThePreviousPositionAndDrawsFullSize) {
  session.glide_active = true;
  session.glide_step = 5;
  session.glide_x[4] = 70, session.glide_y[4] = 40;
  session.glide_x[5] = 80, session.glide_y[5] = 45;
  ASSERT_TRUE(animation_tick(recorder));
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0], "erase rectangle 30,0 80x80");
  EXPECT_EQ(calls[1], "redraw area 30,0 80x80");
  EXPECT_EQ(calls[6], "erase ring 60,25 40x40");
  EXPECT_EQ(calls[7], "cross rectangle 78,44 5x3");
  EXPECT_EQ(calls[8], "cross rectangle 79,43 3x5");
  EXPECT_EQ(calls[13], "pulse ring 60,25 40x40");
  EXPECT_EQ(session.glide_step, 6);
  EXPECT_TRUE(session.glide_active);
}

// Only the wipe is clamped to the screen; the ring keeps its negative top, 15 - 20 = -5. The step
// stays at 20 once the glide is over.
TEST_F(TickTest, TheLastGlideFrameEndsTheGlideAtTheNextTarget) {
  session.glide_active = true;
  session.glide_step = 20;
  session.current_point = 0;
  session.glide_x[19] = session.glide_x[20] = 20;
  session.glide_y[19] = session.glide_y[20] = 15;  // the erase square clamps at (0, 0)
  ASSERT_TRUE(animation_tick(recorder));
  EXPECT_FALSE(session.glide_active);
  EXPECT_EQ(session.current_point, 1);
  EXPECT_EQ(session.glide_step, 20);
  EXPECT_EQ(calls[0], "erase rectangle 0,0 80x80");
  EXPECT_EQ(calls[13], "pulse ring 0,-5 40x40");
}

// A false return ends the timer, and the pulse step must not move when nothing was drawn.
TEST_F(TickTest, AWindowWithoutItsXWindowEndsTheTimer) {
  realized = false;
  session.pulse_step = 7;
  EXPECT_FALSE(animation_tick(recorder));
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(session.pulse_step, 7);

  // While gliding, the end of the glide and the wipe come first.
  session.glide_active = true;
  session.glide_step = 20;
  EXPECT_FALSE(animation_tick(recorder));
  EXPECT_FALSE(session.glide_active);
  EXPECT_EQ(session.current_point, 1);
  EXPECT_EQ(calls.size(), 2u);
}

}  // namespace
