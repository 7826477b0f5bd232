// The shipped Kivo against a driver side that misbehaves: unusable sample
// files, a flood of clicks, and an X server that dies mid-run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <sstream>

#include "harness.h"
#include "kivo_fixture.h"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::string_literals;

const char kShortSample[] =
    "[Kivo] In file Kivo, function read_tavrix_data: error or return less than expected data";

int count_lines(const std::string& text, const std::string& wanted, bool prefix = false) {
  int count = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (prefix ? line.compare(0, wanted.size(), wanted) == 0 : line == wanted) ++count;
  }
  return count;
}

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// ---- sample files the driver should never have written ----------------------

enum class Kind { kBytes, kFifo, kDirectory };

struct SampleFileCase {
  const char* name;
  Kind kind;
  std::string (*bytes)();
  long x, y;     // what a target touched with this file stores; 0, 0: nothing
  long aux;      // the aux code after reading it (1, the good samples', when unread)
  int messages;  // short-read diagnostics per read
};
void PrintTo(const SampleFileCase& row, std::ostream* out) { *out << row.name; }

std::string none() { return ""; }

constexpr size_t kHuge = 10u << 20;

const SampleFileCase kSampleFileCases[] = {
    {"huge_after_a_sample", Kind::kBytes, [] { return "2100 2200 3\n"s + std::string(kHuge, '#'); },
     2100, 2200, 3, 0},
    {"huge_number", Kind::kBytes, [] { return std::string(kHuge, '7'); }, 0, 0, 1, 2},
    {"binary", Kind::kBytes,
     [] {
       std::mt19937 noise(20240601);
       std::string bytes = "\177ELF";
       for (int i = 0; i < 65536; ++i) bytes += static_cast<char>(noise());
       return bytes;
     },
     0, 0, 1, 0},
    {"nul_before_the_numbers", Kind::kBytes, [] { return "\0\0 2100 2200 3\n"s; }, 0, 0, 1, 0},
    {"nul_before_the_aux_code", Kind::kBytes, [] { return "2100 2200\0 3\n"s; }, 2100, 2200, 1, 0},
    {"x_beyond_32_bits", Kind::kBytes, [] { return "4294967296 2200 3\n"s; }, 0, 0, 3, 0},
    {"y_beyond_64_bits", Kind::kBytes, [] { return "2100 99999999999999999999 3\n"s; }, 0, 0, 3, 0},
    {"largest_32_bit_number", Kind::kBytes, [] { return "2147483647 2200 3\n"s; }, 2147483647, 2200,
     3, 0},
    {"fifo", Kind::kFifo, none, 0, 0, 1, 0},
    {"directory", Kind::kDirectory, none, 0, 0, 1, 0},
};

class SampleFile : public KivoTest, public ::testing::WithParamInterface<SampleFileCase> {};

// Targets 1 and 3 are touched with the odd file, 0 and 2 with good samples:
// an unusable file gives its target (0, 0), and neither hangs the run.
TEST_P(SampleFile, GivesItsTargetNothingOrWhatItHolds) {
  const SampleFileCase& c = GetParam();
  const std::string odd_bytes = c.bytes();
  const std::string before = recognisable_record();
  ASSERT_NO_FATAL_FAILURE(store_default_settings(before));
  ASSERT_NO_FATAL_FAILURE(start_x());

  const std::vector<Point> targets = shown_targets(4);
  const Sample odd{c.x, c.y, c.aux};
  const std::vector<Sample> good{{1000, 4000, 1}, {}, {1202, 4406, 1}, {}};
  launch({"4"});
  ASSERT_TRUE(wait_first_frame(targets[0]));
  for (size_t k = 0; k < targets.size(); ++k) {
    ASSERT_TRUE(wait_resting(targets[k])) << "the mark never came to rest at target " << k;
    ASSERT_TRUE(kivo_->running()) << "Kivo ended before target " << k;
    remove_tree(kCalibData);
    const bool use_odd = k % 2 == 1;
    if (!use_odd) {
      ASSERT_TRUE(write_driver_sample(good[k].x, good[k].y, good[k].aux));
    } else if (c.kind == Kind::kBytes) {
      ASSERT_TRUE(write_file(kCalibData, odd_bytes));
    } else if (c.kind == Kind::kFifo) {
      ASSERT_EQ(mkfifo(kCalibData, 0644), 0);
    } else {
      ASSERT_TRUE(make_dirs(kCalibData));
    }
    ASSERT_TRUE(click(display_name(), targets[k].x, targets[k].y));
  }
  const Finished done = finish_kivo();

  ASSERT_TRUE(done.exited) << "stdout:\n" << done.out << "stderr:\n" << done.err;
  EXPECT_EQ(done.status, 0) << done.err;
  const std::vector<Sample> stored{good[0], odd, good[2], odd};
  expect_committed(kDefaultSettings, calibrated_record(before, 4, stored), 0644);
  EXPECT_EQ(count_lines(done.out, kShortSample), 2 * c.messages) << done.out;
  EXPECT_EQ(count_lines(done.out, "[Kivo]", true), 2 * c.messages) << done.out;
}

INSTANTIATE_TEST_SUITE_P(, SampleFile, ::testing::ValuesIn(kSampleFileCases), RowName());

// ---- clicks and a dying display ----------------------------------------------

class Faults : public KivoTest {};

// A hundred clicks within a second fall into the glide that the first one
// starts: the run goes on at the next target, one sample per target.
TEST_F(Faults, AFloodOfClicksTakesOneSample) {
  const std::string before = recognisable_record();
  ASSERT_NO_FATAL_FAILURE(store_default_settings(before));
  ASSERT_NO_FATAL_FAILURE(start_x());
  launch({"4"});
  const std::vector<Point> targets = shown_targets(4);
  const std::vector<Sample> samples = distinct_samples(4, 3);
  ASSERT_TRUE(wait_first_frame(targets[0]));
  ASSERT_TRUE(wait_resting(targets[0]));

  ASSERT_TRUE(write_driver_sample(samples[0].x, samples[0].y, samples[0].aux));
  const auto flood_began = Clock::now();
  Child flood({"xdotool", "mousemove", std::to_string(targets[0].x), std::to_string(targets[0].y),
               "click", "--repeat", "100", "--delay", "5", "1"},
              {{"DISPLAY", display_name()}}, scratch() + "/flood");
  // Once the mark has left, the first click is taken; a sample that any later
  // click took instead would show in the record.
  ASSERT_TRUE(wait_until([&] { return area_white(display(), targets[0].x, targets[0].y, 2); },
                         Millis(3000)));
  ASSERT_TRUE(write_driver_sample(9999, 9999, 0));
  const Finished flooded = flood.finish(Millis(5000));
  const auto flood_took = std::chrono::duration_cast<Millis>(Clock::now() - flood_began);
  ASSERT_TRUE(flooded.exited && flooded.status == 0) << flooded.err;
  // A click after the glide would rightly count for the next target.
  ASSERT_LT(flood_took.count(), 1400) << "the flood outlasted the glide; the test cannot tell";

  for (size_t k = 1; k < targets.size(); ++k) {
    ASSERT_TRUE(wait_resting(targets[k])) << "target " << k;
    ASSERT_TRUE(kivo_->running()) << "the flood used up target " << k;
    ASSERT_NO_FATAL_FAILURE(touch(targets[k], samples[k]));
  }
  const Finished done = finish_kivo();

  ASSERT_TRUE(done.exited) << done.err;
  EXPECT_EQ(done.status, 0) << done.err;
  expect_committed(kDefaultSettings, calibrated_record(before, 4, samples), 0644);
}

// The display goes away while Kivo waits at the second target: the toolkit
// ends the process, and the driver's settings are exactly as they were.
TEST_F(Faults, AKilledXServerEndsTheRunWithTheSettingsUntouched) {
  const std::string before = recognisable_record();
  ASSERT_TRUE(make_dirs(kTavrixDir, 0775));
  ASSERT_TRUE(write_file(kDefaultSettings, before, 0640));
  ASSERT_NO_FATAL_FAILURE(start_x());
  launch({"4"});
  const std::vector<Point> targets = shown_targets(4);
  ASSERT_TRUE(wait_first_frame(targets[0]));
  ASSERT_TRUE(wait_resting(targets[0]));
  ASSERT_NO_FATAL_FAILURE(touch(targets[0], Sample{1500, 1600, 1}));
  ASSERT_TRUE(wait_resting(targets[1]));

  x_->kill_server();
  x_.reset();
  const Finished done = finish_kivo(Millis(10000));

  ASSERT_TRUE(done.exited) << "still running, or ended by signal " << done.signal << "; stderr:\n"
                           << done.err;
  EXPECT_NE(done.status, 0);
  EXPECT_TRUE(done.err.find("Fatal IO error") != std::string::npos ||
              done.err.find("lost its connection to the display") != std::string::npos)
      << "stderr:\n"
      << done.err;
  EXPECT_EQ(describe_file(kDefaultSettings), describe_record(before));
  EXPECT_EQ(file_mode(kDefaultSettings), 0640);
  EXPECT_FALSE(exists(kSettingChange));
  EXPECT_FALSE(exists(kCalibOk));
  // Nothing ran that would clear it; the next start-up does.
  EXPECT_EQ(read_file(kCalibStart), "OK");
  EXPECT_EQ(names_in(kTavrixDir),
            (std::vector<std::string>{"CalibData", "CalibStart", "tavrix.dat"}));
}

}  // namespace
}  // namespace e2e
