// The run's stages, driven through its release and tick with a CalSession of
// the test's own and a scripted driver in place of CalibData.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "animation.h"
#include "captions.h"
#include "capture.h"
#include "layout.h"
#include "no_screen.h"
#include "run.h"
#include "run_messages.h"
#include "session.h"

namespace {

// What the scripted driver's CalibData holds: the next sample a release
// reads, and how often the run looked at it.
tavrix::SampleRead next_sample;
int reads = 0, notes = 0;
int file_version = 0;  // each new sample is a new version of the file

tavrix::SampleNote scripted_note() {
  ++notes;
  tavrix::SampleNote note;
  note.present = true;
  note.content = std::to_string(file_version);
  return note;
}
tavrix::SampleRead scripted_read() {
  ++reads;
  tavrix::SampleRead read = next_sample;
  read.note.present = read.read();
  read.note.content = std::to_string(file_version);
  return read;
}
const TouchSource kScripted = {scripted_read, scripted_note};

// The driver's part of a touch: a new sample in the file.
void driver_writes(int32_t x, int32_t y, int32_t aux) {
  ++file_version;
  next_sample = {};
  next_sample.file = tavrix::FileKind::kRegular;
  next_sample.valid = x > 0 && y > 0;
  next_sample.x = x, next_sample.y = y;
  next_sample.has_aux = true, next_sample.aux = aux;
}

class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    next_sample = {};
    reads = notes = file_version = 0;
    run = CalSession{};
    run.options.point_count = 4;
    take_targets(run, layout_targets(4, 1024, 768));
    run.touchable_note = scripted_note();
  }
  Step release() { return take_release(run, kScripted, now); }
  // Ticks until the glide is over; fails when it takes longer than a glide.
  void glide_to_the_end() {
    for (int tick = 0; tick < kGlideFrames && run.stage == Stage::kGliding; ++tick)
      ASSERT_EQ(take_tick(run, kNoScreen, now), Step::kDraw);
    ASSERT_EQ(run.stage, Stage::kWaiting);
  }
  // A touch at target i: a sample of its own, distinct from every other target's.
  void driver_touches(int i) { driver_writes(1000 + 100 * i, 2000 + 37 * i * i, 1); }
  // A run of `count` points on 1024x768, its panel linear: raw 100..4000 on each axis.
  void start(int count) {
    SetUp();
    run.options.point_count = count;
    run.screen_width = 1024, run.screen_height = 768;
    take_targets(run, layout_targets(count, 1024, 768));
  }
  // A touch that lands (dx, dy) pixels from target i.
  void driver_touches_near(int i, double dx, double dy, int32_t aux = 1) {
    driver_writes(static_cast<int32_t>(100 + 3900 * (run.target_x[i] + dx) / 1024),
                  static_cast<int32_t>(100 + 3900 * (run.target_y[i] + dy) / 768), aux);
  }
  CalSession run;
  long long now = 0;
};

TEST_F(RunTest, AReleaseTakesTheSampleAndGlidesAndTheGlideIgnoresReleases) {
  driver_writes(1200, 340, 1);
  run.mark.pulse_step = 6;
  EXPECT_EQ(release(), Step::kGlide);
  EXPECT_EQ(run.raw_x[0], 1200);
  EXPECT_EQ(run.raw_y[0], 340);
  EXPECT_EQ(run.aux_code, 1);
  EXPECT_TRUE(run.sample_new[0]);
  EXPECT_EQ(run.stage, Stage::kGliding);
  EXPECT_EQ(run.mark.pulse_step, 0);
  EXPECT_EQ(run.current_point, 0);  // the tick moves on, not the release
  // The next target's note is the file this release read.
  EXPECT_EQ(run.touchable_note.content, std::to_string(file_version));

  // During the glide the driver's next sample is not taken, but noted.
  driver_writes(5, 6, 2);
  run.mark.pulse_step = 4;
  const int reads_before = reads, notes_before = notes;
  EXPECT_EQ(release(), Step::kNone);
  EXPECT_EQ(reads, reads_before);
  EXPECT_EQ(notes, notes_before + 1);
  EXPECT_EQ(run.mark.pulse_step, 4);
  EXPECT_EQ(run.aux_code, 1);
  EXPECT_EQ(run.raw_x[1], 0);

  glide_to_the_end();
  EXPECT_EQ(run.current_point, 1);
  EXPECT_EQ(notes, notes_before + 1);  // the glide's end takes no note
}

// The driver writes at the press. A press in the glide's last frames whose
// release comes after the glide counts; a tap wholly inside the glide never does.
TEST_F(RunTest, APressWhileTheMarkArrivesCountsAndATapInTheGlideDoesNot) {
  driver_touches(0);
  ASSERT_EQ(release(), Step::kGlide);
  for (int tick = 0; tick < kGlideFrames - 2; ++tick) take_tick(run, kNoScreen, now);
  driver_touches(1);  // the press, two frames before the mark arrives
  ASSERT_NO_FATAL_FAILURE(glide_to_the_end());
  EXPECT_EQ(release(), Step::kGlide);
  EXPECT_EQ(run.raw_x[1], 1100);

  driver_touches(7);  // a tap in the glide: press and release
  EXPECT_EQ(release(), Step::kNone);
  ASSERT_NO_FATAL_FAILURE(glide_to_the_end());
  EXPECT_EQ(release(), Step::kAskAgain);  // the file still holds the tap
  EXPECT_EQ(run.refused, Refusal::kNoNewSample);
  EXPECT_EQ(run.raw_x[2], 0);
}

TEST_F(RunTest, ATouchWithoutANewSampleOfItsOwnIsAskedAgainOnTheSpot) {
  struct AskCase {
    const char* name;
    void (*driver)();  // what the driver does at target 1's touch
  };
  const AskCase cases[] = {
      {"nothing written", [] {}},
      {"the previous target's point written again", [] { driver_writes(1000, 2000, 1); }},
      {"a point that is not valid", [] { driver_writes(0, 2000, 1); }},
      {"the file gone", [] { ++file_version, next_sample = {}; }},
  };
  for (const AskCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    driver_touches(0);
    ASSERT_EQ(release(), Step::kGlide);
    ASSERT_NO_FATAL_FAILURE(glide_to_the_end());
    c.driver();
    run.mark.pulse_step = 9;
    EXPECT_EQ(release(), Step::kAskAgain);
    EXPECT_EQ(run.stage, Stage::kWaiting);  // the mark stays and no glide starts
    EXPECT_EQ(run.current_point, 1);
    EXPECT_EQ(run.refused, Refusal::kNoNewSample);
    EXPECT_EQ(run.refusals, 1);
    EXPECT_EQ(run.mark.pulse_step, 0);
    EXPECT_EQ(run.raw_x[1], 0);

    // The next touch with a sample of its own counts, and the asking is over.
    driver_touches(1);
    EXPECT_EQ(release(), Step::kGlide);
    EXPECT_EQ(run.raw_x[1], 1100);
    EXPECT_EQ(run.refused, Refusal::kNone);
    EXPECT_EQ(run.refusals, 0);
  }
}

TEST_F(RunTest, TheThirdRefusedTouchInARowOnOneTargetEndsTheRun) {
  // Two refusals on target 1, then it counts: target 2 starts afresh.
  driver_touches(0);
  ASSERT_EQ(release(), Step::kGlide);
  ASSERT_NO_FATAL_FAILURE(glide_to_the_end());
  EXPECT_EQ(release(), Step::kAskAgain);
  EXPECT_EQ(release(), Step::kAskAgain);
  driver_touches(1);
  ASSERT_EQ(release(), Step::kGlide);
  ASSERT_NO_FATAL_FAILURE(glide_to_the_end());

  EXPECT_EQ(release(), Step::kAskAgain);
  EXPECT_EQ(release(), Step::kAskAgain);
  EXPECT_EQ(release(), Step::kEnd);
  EXPECT_EQ(run.stage, Stage::kEnded);
  EXPECT_EQ(run.ending, Ending::kTouchesRefused);
  EXPECT_EQ(run.refused, Refusal::kNoNewSample);
  EXPECT_EQ(run.refusals, 3);
  EXPECT_EQ(run.current_point, 2);
  EXPECT_EQ(release(), Step::kNone);
}

TEST_F(RunTest, TheLastTargetGoesOnToStoringOnlyWithASampleOfItsOwn) {
  for (int i = 0; i < 3; ++i) {
    driver_touches(i);
    ASSERT_EQ(release(), Step::kGlide);
    ASSERT_NO_FATAL_FAILURE(glide_to_the_end());
  }
  EXPECT_EQ(release(), Step::kAskAgain);
  driver_touches(3);
  EXPECT_EQ(release(), Step::kStore);
  EXPECT_EQ(run.stage, Stage::kStoring);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(run.sample_new[i]) << i;
  // A second release while the commit runs is not taken.
  EXPECT_EQ(release(), Step::kNone);
}

TEST_F(RunTest, NoTouchForTheIdleLimitEndsTheRunAndEveryTouchCountsAsOne) {
  run.options.idle_limit_seconds = 2;
  EXPECT_EQ(take_tick(run, kNoScreen, 1999), Step::kDraw);
  take_press(run, 1500);  // a press alone is a touch
  EXPECT_EQ(take_tick(run, kNoScreen, 3499), Step::kDraw);
  now = 3000;
  EXPECT_EQ(release(), Step::kAskAgain);  // so is a touch that is asked again
  EXPECT_EQ(take_tick(run, kNoScreen, 4999), Step::kDraw);
  EXPECT_EQ(take_tick(run, kNoScreen, 5000), Step::kEnd);
  EXPECT_EQ(run.ending, Ending::kIdle);
  EXPECT_EQ(take_tick(run, kNoScreen, 5075), Step::kNone);

  CalSession unlimited;
  take_targets(unlimited, layout_targets(4, 1024, 768));
  EXPECT_EQ(take_tick(unlimited, kNoScreen, 1LL << 40), Step::kDraw);
}

TEST_F(RunTest, AnEndedRunTakesNothingMoreAndEndsOnce) {
  EXPECT_TRUE(end_run(run, Ending::kEscape));
  EXPECT_FALSE(end_run(run, Ending::kSignal));
  EXPECT_EQ(run.ending, Ending::kEscape);
  driver_writes(1200, 340, 1);
  EXPECT_EQ(release(), Step::kNone);
  EXPECT_EQ(take_tick(run, kNoScreen, 0), Step::kNone);
  EXPECT_EQ(reads, 0);
  EXPECT_EQ(run.raw_x[0], 0);
}

// The 4th of 9 slips by 35 px (25 right, 25 down). No earlier touch can tell
// it from a slip of the 5th, so the run finds it only once every target has
// its touch: the 9th counts, then the mark glides back to target 4 with the
// line of an on-the-spot refusal, and only its retouch lets the run store.
TEST_F(RunTest, ASlipFoundOnlyAfterTheLastTargetIsAskedAgainBeforeAnythingIsStored) {
  start(9);
  for (int i = 0; i < 8; ++i) {
    driver_touches_near(i, i == 3 ? 25 : 0, i == 3 ? 25 : 0);
    ASSERT_EQ(release(), Step::kGlide) << "target " << i + 1;
    ASSERT_NO_FATAL_FAILURE(glide_to_the_end());
  }
  driver_touches_near(8, 0, 0, 2);
  {
    OutputCapture capture;
    ASSERT_EQ(release(), Step::kAskAgain);
    say_touch_refused(run);
    EXPECT_EQ(capture.out(), "[Kivo] target 4 was touched far from it: touch it again\n");
  }
  EXPECT_EQ(run.stage, Stage::kGliding);
  EXPECT_EQ(run.mark.glide_to, 3);
  EXPECT_EQ(run.mark.glide_x[0], run.target_x[8]);
  EXPECT_EQ(run.mark.glide_x[kGlideFrames], run.target_x[3]);
  EXPECT_EQ(run.mark.glide_y[kGlideFrames], run.target_y[3]);
  EXPECT_EQ(run.refused, Refusal::kFarFromTarget);
  EXPECT_EQ(run.refusals, 1);  // the first of target 4's three
  EXPECT_EQ(caption_for(run), "That touch was far from the target: touch it again.");
  EXPECT_TRUE(run.sample_new[8]);  // the 9th touch counted
  EXPECT_EQ(run.aux_code, 2);

  // A tap while the mark glides back is not taken for target 4.
  driver_touches_near(3, 0, 0);
  EXPECT_EQ(release(), Step::kNone);
  ASSERT_NO_FATAL_FAILURE(glide_to_the_end());
  EXPECT_EQ(run.current_point, 3);
  EXPECT_EQ(caption_for(run), "That touch was far from the target: touch it again.");
  driver_touches_near(3, 1, -1, 3);
  const int32_t retouch_x = next_sample.x, retouch_y = next_sample.y;
  EXPECT_EQ(release(), Step::kStore);
  EXPECT_EQ(run.stage, Stage::kStoring);
  EXPECT_EQ(run.raw_x[3], retouch_x);
  EXPECT_EQ(run.raw_y[3], retouch_y);
  EXPECT_EQ(run.aux_code, 3);
  EXPECT_EQ(run.refused, Refusal::kNone);
  EXPECT_EQ(caption_for(run), "");
}

// Three refusals in a row on one target end the run, the refusal after the
// last target counting as the first.
TEST_F(RunTest, ATargetFoundOffAtTheEndHasThreeTouchesInAll) {
  start(9);
  for (int i = 0; i < 9; ++i) {
    driver_touches_near(i, i == 3 ? 25 : 0, i == 3 ? 25 : 0);
    const Step step = release();
    ASSERT_EQ(step, i < 8 ? Step::kGlide : Step::kAskAgain) << "target " << i + 1;
    ASSERT_NO_FATAL_FAILURE(glide_to_the_end());
  }
  ASSERT_EQ(run.current_point, 3);
  driver_touches_near(3, -25, 25);
  EXPECT_EQ(release(), Step::kAskAgain);
  EXPECT_EQ(run.stage, Stage::kWaiting);
  EXPECT_EQ(run.refusals, 2);
  driver_touches_near(3, 25, -25);
  EXPECT_EQ(release(), Step::kEnd);
  EXPECT_EQ(run.ending, Ending::kTouchesRefused);
  EXPECT_EQ(run.current_point, 3);
  OutputCapture capture;
  say_ending(run, run.ending);
  EXPECT_EQ(capture.out(), "[Kivo] Calibration not saved: target 4 was touched far from it 3 times in a row\n");
}

// A slip the earlier touches tell on their own is refused on the spot, and the
// mark stays; the next target is asked for only after a touch that counts.
TEST_F(RunTest, ASlipTheEarlierTouchesTellIsAskedAgainOnTheSpot) {
  start(9);
  for (int i = 0; i < 6; ++i) {
    driver_touches_near(i, 0, 0);
    ASSERT_EQ(release(), Step::kGlide) << "target " << i + 1;
    ASSERT_NO_FATAL_FAILURE(glide_to_the_end());
  }
  driver_touches_near(6, 25, -25);
  EXPECT_EQ(release(), Step::kAskAgain);
  EXPECT_EQ(run.stage, Stage::kWaiting);
  EXPECT_EQ(run.current_point, 6);
  EXPECT_EQ(run.refused, Refusal::kFarFromTarget);
  EXPECT_FALSE(run.sample_new[6]);
  driver_touches_near(6, 0, 0);
  EXPECT_EQ(release(), Step::kGlide);
}

// The aux code comes from every read at a touch, as the driver tools always
// took it: a touch asked again still brings its code, and the later read wins.
TEST_F(RunTest, TheAuxCodeIsTheLatestReadsWhetherTheTouchCountsOrNot) {
  driver_writes(1200, 340, 1);
  ASSERT_EQ(release(), Step::kGlide);
  EXPECT_EQ(run.aux_code, 1);
  ASSERT_NO_FATAL_FAILURE(glide_to_the_end());
  driver_writes(0, 340, 2);  // no valid point, but a third number
  EXPECT_EQ(release(), Step::kAskAgain);
  EXPECT_EQ(run.aux_code, 2);
  next_sample.has_aux = false;  // two numbers only: the code stays
  ++file_version;
  EXPECT_EQ(release(), Step::kAskAgain);
  EXPECT_EQ(run.aux_code, 2);
  driver_writes(1300, 350, 3);
  EXPECT_EQ(release(), Step::kGlide);
  EXPECT_EQ(run.aux_code, 3);
}

}  // namespace
