// The shipped Kivo when the driver gives no new touch data: a calibration is
// stored only when every target got a sample of its own, written after the
// run began.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "harness.h"
#include "kivo_fixture.h"

namespace e2e {
namespace {


// What the driver does with CalibData, before the start and at each touch.
enum class Driver {
  kWritesEveryTouch,    // a new sample before every release
  kNeverWrites,         // no CalibData at all
  kLeftFromEarlier,     // one sample from before the start, never renewed
  kFirstFromEarlier,    // the first touch finds that old sample, the rest are new
  kSkipsTheThirdTouch,  // the third touch finds the second one's sample
  kFifo,                // a FIFO at CalibData
  kLinkToDevZero,       // a link to /dev/zero at CalibData
};

struct FreshnessCase {
  const char* name;
  Driver driver;
  int first_stale;  // 1-based; 0 when the record is stored
  int stale_count;
};
void PrintTo(const FreshnessCase& row, std::ostream* out) { *out << row.name; }

const FreshnessCase kFreshnessCases[] = {
    {"every_sample_fresh", Driver::kWritesEveryTouch, 0, 0},
    {"no_calib_data", Driver::kNeverWrites, 1, 4},
    {"written_before_the_start_never_renewed", Driver::kLeftFromEarlier, 1, 4},
    {"first_touch_finds_a_sample_from_before_the_start", Driver::kFirstFromEarlier, 1, 1},
    {"third_touch_without_a_new_sample", Driver::kSkipsTheThirdTouch, 3, 1},
    {"fifo_at_calib_data", Driver::kFifo, 1, 4},
    {"link_to_dev_zero_at_calib_data", Driver::kLinkToDevZero, 1, 4},
};

// A sample file left by an earlier run: written, then dated a while back.
void leave_old_sample() {
  ASSERT_TRUE(write_driver_sample(1500, 1600, 1));
  struct timespec times[2];
  ASSERT_EQ(clock_gettime(CLOCK_REALTIME, &times[0]), 0);
  times[0].tv_sec -= 120;
  times[1] = times[0];
  ASSERT_EQ(utimensat(AT_FDCWD, kCalibData, times, AT_SYMLINK_NOFOLLOW), 0);
}

bool writes_at(Driver driver, size_t target) {
  switch (driver) {
    case Driver::kWritesEveryTouch:
      return true;
    case Driver::kFirstFromEarlier:
      return target > 0;
    case Driver::kSkipsTheThirdTouch:
      return target != 2;
    default:
      return false;
  }
}

class Freshness : public KivoTest, public ::testing::WithParamInterface<FreshnessCase> {};

TEST_P(Freshness, StoresOnlyASampleOfItsOwnForEveryTarget) {
  const FreshnessCase& c = GetParam();
  const std::string before = recognisable_record();
  ASSERT_TRUE(make_dirs(kTavrixDir, 0775));
  ASSERT_TRUE(write_file(kDefaultSettings, before, 0640));
  ASSERT_TRUE(write_file(kUpdateTool, recording_tool(), 0755));
  switch (c.driver) {
    case Driver::kLeftFromEarlier:
    case Driver::kFirstFromEarlier:
      ASSERT_NO_FATAL_FAILURE(leave_old_sample());
      break;
    case Driver::kFifo:
      ASSERT_EQ(mkfifo(kCalibData, 0644), 0);
      break;
    case Driver::kLinkToDevZero:
      ASSERT_EQ(symlink("/dev/zero", kCalibData), 0);
      break;
    default:
      break;
  }
  const std::string calib_data_before = file_state(kCalibData);
  const std::string settings_before = file_state(kDefaultSettings);
  ASSERT_NO_FATAL_FAILURE(start_x());

  launch({"4"});
  const std::vector<Point> targets = shown_targets(4);
  const std::vector<Sample> samples = distinct_samples(4, 2);
  ASSERT_TRUE(wait_first_frame(targets[0]));
  for (size_t k = 0; k < targets.size(); ++k) {
    ASSERT_TRUE(wait_resting(targets[k])) << "the mark never came to rest at target " << k;
    ASSERT_TRUE(kivo_->running()) << "Kivo ended before target " << k;
    if (writes_at(c.driver, k)) {
      ASSERT_TRUE(write_driver_sample(samples[k].x, samples[k].y, samples[k].aux));
    }
    ASSERT_TRUE(click(display_name(), targets[k].x, targets[k].y));
  }
  const Finished done = finish_kivo();

  ASSERT_TRUE(done.exited) << "stdout:\n" << done.out << "stderr:\n" << done.err;
  if (c.first_stale == 0) {
    EXPECT_EQ(done.status, 0) << done.err;
    expect_committed(kDefaultSettings, calibrated_record(before, 4, samples), 0640);
    EXPECT_EQ(read_file(kToolRecord), "save\n");
    return;
  }
  std::ostringstream refusal;
  refusal << "[Kivo] Calibration not saved: no new touch data from the driver for target "
          << c.first_stale << " (" << c.stale_count << " of 4 targets)\n";
  EXPECT_EQ(done.status, 1) << done.err;
  EXPECT_NE(done.out.find(refusal.str()), std::string::npos) << "stdout:\n" << done.out;
  int tagged = 0;
  std::istringstream lines(done.out);
  for (std::string line; std::getline(lines, line);) tagged += line.rfind("[Kivo]", 0) == 0;
  EXPECT_EQ(tagged, 1) << "stdout:\n" << done.out;
  // Refused before anything was read: not even the old record was loaded.
  EXPECT_EQ(done.out.find("[TAVRIX]"), std::string::npos) << "stdout:\n" << done.out;
  EXPECT_EQ(read_file(kDefaultSettings), before);
  EXPECT_EQ(file_state(kDefaultSettings), settings_before);
  EXPECT_FALSE(exists(kSettingChange));
  EXPECT_FALSE(exists(kCalibOk));
  EXPECT_FALSE(exists(kCalibStart)) << "the driver is left in calibration mode";
  EXPECT_FALSE(exists(kToolRecord)) << "the update tool ran";
  if (c.driver != Driver::kFirstFromEarlier && c.driver != Driver::kSkipsTheThirdTouch) {
    EXPECT_EQ(file_state(kCalibData), calib_data_before) << "Kivo changed the driver's file";
  }
}

INSTANTIATE_TEST_SUITE_P(, Freshness, ::testing::ValuesIn(kFreshnessCases), RowName());

}  // namespace
}  // namespace e2e
