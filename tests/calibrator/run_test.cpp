// The run's stages, driven through its release and tick with a CalSession of
// the test's own and a scripted driver in place of CalibData.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "animation.h"
#include "layout.h"
#include "run.h"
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

const Painter kNoScreen = {
    [] { return true; },
    [](Pen, const DrawPoint*) {},
    [](Pen, int, int, int, int) {},
    [](Pen, int, int, int, int) {},
    [](int, int, int, int) {},
    [](int, int, int, int) {},
};

class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    next_sample = {};
    reads = notes = file_version = 0;
    run.point_count = 4;
    take_targets(run, layout_targets(4, 1024, 768));
    run.touchable_note = scripted_note();
  }
  // Ticks until the glide is over; fails when it takes longer than a glide.
  void glide_to_the_end() {
    for (int tick = 0; tick < kGlideFrames && run.stage == Stage::kGliding; ++tick)
      ASSERT_EQ(take_tick(run, kNoScreen, kScripted), Step::kDraw);
    ASSERT_EQ(run.stage, Stage::kWaiting);
  }
  CalSession run;
};

TEST_F(RunTest, AReleaseTakesTheSampleAndGlidesAndTheGlideIgnoresReleases) {
  driver_writes(1200, 340, 1);
  run.pulse_step = 6;
  EXPECT_EQ(take_release(run, kScripted), Step::kGlide);
  EXPECT_EQ(run.raw_x[0], 1200);
  EXPECT_EQ(run.raw_y[0], 340);
  EXPECT_EQ(run.aux_code, 1);
  EXPECT_TRUE(run.sample_new[0]);
  EXPECT_EQ(run.stage, Stage::kGliding);
  EXPECT_EQ(run.pulse_step, 0);
  EXPECT_EQ(run.current_point, 0);  // the tick moves on, not the release

  // During the glide the driver's next sample is not taken.
  driver_writes(5, 6, 2);
  run.pulse_step = 4;
  const int reads_before = reads;
  EXPECT_EQ(take_release(run, kScripted), Step::kNone);
  EXPECT_EQ(reads, reads_before);
  EXPECT_EQ(run.pulse_step, 4);
  EXPECT_EQ(run.aux_code, 1);
  EXPECT_EQ(run.raw_x[1], 0);

  // The glide's last frame makes the next target touchable, noting CalibData then.
  const int notes_before = notes;
  glide_to_the_end();
  EXPECT_EQ(run.current_point, 1);
  EXPECT_EQ(notes, notes_before + 1);
  EXPECT_EQ(run.touchable_note.content, std::to_string(file_version));
}

TEST_F(RunTest, ASampleIsNewOnlyWhenTheFileChangedSinceTheTargetBecameTouchable) {
  struct Touch {
    bool driver_writes;
    bool valid;
    bool is_new;
  };
  // Target 2's touch finds the file as target 1 left it; target 3's sample is not valid.
  const Touch touches[] = {{true, true, true}, {false, true, false}, {true, false, true}, {true, true, true}};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    if (touches[i].driver_writes) driver_writes(touches[i].valid ? 100 + i : 0, 200 + i, 0);
    const Step step = take_release(run, kScripted);
    EXPECT_EQ(step, i < 3 ? Step::kGlide : Step::kStore);
    EXPECT_EQ(run.sample_new[i], touches[i].is_new);
    if (i < 3) {
      ASSERT_NO_FATAL_FAILURE(glide_to_the_end());
    }
  }
  EXPECT_EQ(run.stage, Stage::kStoring);
  EXPECT_EQ(run.raw_x[2], 0);  // an invalid sample stores nothing
}

TEST_F(RunTest, TheLastReleaseGoesOnToStoringEvenWithoutASample) {
  run.current_point = 3;  // last of four
  run.pulse_step = 5;
  EXPECT_EQ(take_release(run, kScripted), Step::kStore);
  EXPECT_EQ(run.stage, Stage::kStoring);
  EXPECT_EQ(run.raw_x[3], 0);
  EXPECT_FALSE(run.sample_new[3]);
  EXPECT_EQ(run.pulse_step, 0);
  // A second release while the commit runs is not taken.
  EXPECT_EQ(take_release(run, kScripted), Step::kNone);
}

TEST_F(RunTest, AnEndedRunTakesNothingMoreAndEndsOnce) {
  EXPECT_TRUE(end_run(run, Ending::kEscape));
  EXPECT_FALSE(end_run(run, Ending::kSignal));
  EXPECT_EQ(run.ending, Ending::kEscape);
  driver_writes(1200, 340, 1);
  EXPECT_EQ(take_release(run, kScripted), Step::kNone);
  EXPECT_EQ(take_tick(run, kNoScreen, kScripted), Step::kNone);
  EXPECT_EQ(reads, 0);
  EXPECT_EQ(run.raw_x[0], 0);
}

}  // namespace
