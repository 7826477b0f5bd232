// The shipped Kivo when the driver gives no new touch data: a touch counts for
// its target only with a sample written after the target became touchable,
// also where the file system keeps whole seconds; any other touch is asked
// again, and the third in a row ends the run with nothing stored.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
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
  kTapsDuringTheGlide,  // records a tap Kivo ignores in the first glide, then misses the second touch
  kOldInTheStartSecond,    // one sample written in the second CalibStart is raised, before it
  kFreshInTheStartSecond,  // the first sample rewritten in place after the start, in that same second
};

// What the person at the panel sees of the run.
enum class Run {
  kStored,      // every touch counts
  kAskedAgain,  // the touch of `refused` is asked again; touched again with a new sample, all is stored
  kGivenUp,     // no touch of `refused` counts, and the third in a row ends the run
};

struct FreshnessCase {
  const char* name;
  Driver driver;
  Run run;
  int refused;         // 1-based; 0 when every touch counts
  bool whole_seconds;  // CalibData on an ext4 with 128-byte inodes
};
void PrintTo(const FreshnessCase& row, std::ostream* out) { *out << row.name; }

const FreshnessCase kFreshnessCases[] = {
    {"every_sample_fresh", Driver::kWritesEveryTouch, Run::kStored, 0, false},
    {"no_calib_data", Driver::kNeverWrites, Run::kGivenUp, 1, false},
    {"written_before_the_start_never_renewed", Driver::kLeftFromEarlier, Run::kGivenUp, 1, false},
    {"first_touch_finds_a_sample_from_before_the_start", Driver::kFirstFromEarlier, Run::kAskedAgain, 1, false},
    {"third_touch_without_a_new_sample", Driver::kSkipsTheThirdTouch, Run::kAskedAgain, 3, false},
    {"fifo_at_calib_data", Driver::kFifo, Run::kGivenUp, 1, false},
    {"link_to_dev_zero_at_calib_data", Driver::kLinkToDevZero, Run::kGivenUp, 1, false},
    {"a_glide_tap_recorded_then_the_next_touch_missed", Driver::kTapsDuringTheGlide, Run::kAskedAgain, 2, false},
    {"whole_seconds_every_sample_fresh", Driver::kWritesEveryTouch, Run::kStored, 0, true},
    {"whole_seconds_a_sample_from_the_start_second_before_the_start", Driver::kOldInTheStartSecond, Run::kAskedAgain, 1,
     true},
    {"whole_seconds_a_fresh_sample_in_the_start_second", Driver::kFreshInTheStartSecond, Run::kStored, 0, true},
};

// Kivo's own lines on its standard output, in order.
std::vector<std::string> kivo_lines(const std::string& out) {
  std::vector<std::string> said;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("[Kivo]", 0) == 0) said.push_back(line);
  }
  return said;
}

time_t modified_second(const char* path) {
  struct stat st {};
  return stat(path, &st) == 0 ? st.st_mtim.tv_sec : -1;
}

long modified_nanoseconds(const char* path) {
  struct stat st {};
  return stat(path, &st) == 0 ? st.st_mtim.tv_nsec : -1;
}

// Waits until the file system of `dir` stamps a new second on what is written
// there, and returns that second, or -1 after the bound. Judged by a probe
// file's own stamp, not the process's clock: the kernel stamps files from its
// coarse clock, which lags the clock a process reads by up to a tick, so a
// file written just after the clock's second began can bear the one before.
time_t wait_for_a_new_stamped_second(const std::string& dir) {
  const std::string probe = dir + "/.clock-probe";
  auto stamp = [&] { return write_file(probe, "probe") ? modified_second(probe.c_str()) : -1; };
  const time_t first = stamp();
  time_t now = first;
  // A second and the latest a busy machine lets a poll come.
  wait_until([&] { return (now = stamp()) != first; }, Millis(3000), Millis(1));
  remove(probe.c_str());
  return first != -1 && now != first ? now : -1;
}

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
    case Driver::kTapsDuringTheGlide:
      return target != 1;
    case Driver::kOldInTheStartSecond:
    case Driver::kFreshInTheStartSecond:
      return target > 0;
    default:
      return false;
  }
}

class Freshness : public KivoTest, public ::testing::WithParamInterface<FreshnessCase> {};

TEST_P(Freshness, StoresOnlyASampleOfItsOwnForEveryTarget) {
  const FreshnessCase& c = GetParam();
  const std::string before = recognisable_record();
  std::string why;
  if (c.whole_seconds) {
    if (!exists("/dev/loop-control")) GTEST_SKIP() << "no loop devices here for an ext4 of whole seconds";
    ASSERT_TRUE(system_->mount_coarse_ext4(kTavrixDir, &why)) << why;
  }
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

  const std::vector<Point> targets = shown_targets(4);
  const std::vector<Sample> samples = distinct_samples(4, 2);
  const bool in_the_start_second = c.driver == Driver::kOldInTheStartSecond || c.driver == Driver::kFreshInTheStartSecond;
  std::chrono::steady_clock::time_point second_began;
  if (in_the_start_second) {
    // The same length as samples[0], so only the content can tell them apart.
    // Written as the file system's second begins, Kivo has nearly all of it
    // to raise CalibStart in.
    const time_t second = wait_for_a_new_stamped_second(kTavrixDir);
    second_began = std::chrono::steady_clock::now();
    ASSERT_NE(second, -1) << "the file system's stamps never reached a new second";
    ASSERT_TRUE(write_driver_sample(1500, 1600, 1));
    ASSERT_EQ(modified_second(kCalibData), second);
  }
  launch({"4"});
  if (in_the_start_second) {
    ASSERT_TRUE(wait_until([] { return exists(kCalibStart); }, Millis(5000), Millis(1)));
    std::printf("[ timing ] %s: CalibStart seen %lld ms into the file system's second\n", c.name,
                static_cast<long long>(
                    std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now() - second_began).count()));
    if (c.driver == Driver::kFreshInTheStartSecond) {
      ASSERT_TRUE(write_driver_sample(samples[0].x, samples[0].y, samples[0].aux));
    }
    ASSERT_EQ(modified_second(kCalibStart), modified_second(kCalibData))
        << "the sample and CalibStart were not written in the same second";
    ASSERT_EQ(modified_nanoseconds(kCalibStart), 0) << "the file system keeps finer times than seconds";
  }
  ASSERT_TRUE(wait_first_frame(targets[0]));
  for (size_t k = 0; k < targets.size(); ++k) {
    ASSERT_TRUE(wait_resting(targets[k])) << "the mark never came to rest at target " << k;
    ASSERT_TRUE(kivo_->running()) << "Kivo ended before target " << k;
    if (writes_at(c.driver, k)) {
      ASSERT_TRUE(write_driver_sample(samples[k].x, samples[k].y, samples[k].aux));
    }
    const int number = static_cast<int>(k) + 1;
    if (number != c.refused) {
      ASSERT_TRUE(click(display_name(), targets[k].x, targets[k].y));
    } else if (c.run == Run::kAskedAgain) {
      ASSERT_NO_FATAL_FAILURE(touch_refused(targets[k], number, 1));
      ASSERT_NO_FATAL_FAILURE(touch(targets[k], samples[k]));
    } else {
      // The driver never gives this target a sample: the person tries twice more.
      ASSERT_NO_FATAL_FAILURE(touch_refused(targets[k], number, 1));
      ASSERT_NO_FATAL_FAILURE(touch_refused(targets[k], number, 2));
      ASSERT_TRUE(click(display_name(), targets[k].x, targets[k].y));
      break;
    }
    if (c.driver == Driver::kTapsDuringTheGlide && k == 0) {
      // The driver records a tap that reaches Kivo while the mark glides; the
      // glide takes 1.5 s, and this tap comes once the mark has left.
      ASSERT_TRUE(wait_until([&] { return !view_mark(display(), targets[0].x, targets[0].y).cross; }, Millis(5000)))
          << "the mark never left the first target";
      ASSERT_TRUE(write_driver_sample(1111, 2222, 1));
      ASSERT_TRUE(click(display_name(), targets[1].x, targets[1].y));
    }
  }
  const Finished done = finish_kivo();

  ASSERT_TRUE(done.exited) << "stdout:\n" << done.out << "stderr:\n" << done.err;
  const std::string stored_line = std::string("[Kivo] calibration stored in ") + kDefaultSettings;
  std::vector<std::string> said;
  switch (c.run) {
    case Run::kStored:
      said = {stored_line};
      break;
    case Run::kAskedAgain:
      said = {ask_again_line(c.refused), stored_line};
      break;
    case Run::kGivenUp:
      said = {ask_again_line(c.refused), ask_again_line(c.refused), three_refusals_line(c.refused)};
      break;
  }
  EXPECT_EQ(kivo_lines(done.out), said) << "stdout:\n" << done.out;
  if (c.run != Run::kGivenUp) {
    // Exactly the samples the driver wrote for their own targets.
    EXPECT_EQ(done.status, 0) << done.err;
    expect_committed(kDefaultSettings, calibrated_record(before, 4, samples), 0640);
    EXPECT_EQ(read_file(kToolRecord), "save\n");
    return;
  }
  EXPECT_EQ(done.status, 1) << done.err;
  // Refused before anything was read: not even the old record was loaded.
  EXPECT_EQ(done.out.find("[TAVRIX]"), std::string::npos) << "stdout:\n" << done.out;
  EXPECT_EQ(read_file(kDefaultSettings), before);
  EXPECT_EQ(file_state(kDefaultSettings), settings_before);
  EXPECT_FALSE(exists(kSettingChange));
  EXPECT_FALSE(exists(kCalibOk));
  EXPECT_FALSE(exists(kCalibStart)) << "the driver is left in calibration mode";
  EXPECT_FALSE(exists(kToolRecord)) << "the update tool ran";
  EXPECT_EQ(file_state(kCalibData), calib_data_before) << "Kivo changed the driver's file";
}

INSTANTIATE_TEST_SUITE_P(, Freshness, ::testing::ValuesIn(kFreshnessCases), RowName());

}  // namespace
}  // namespace e2e
