// Touch capture: the sample reader and what a release does.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <vector>

#include "capture.h"
#include "layout.h"
#include "session.h"
#include "tavrix_files.h"
#include "files.h"
#include "touch.h"

namespace {

class TouchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    make_dirs(root / "etc/tavrix");
    tavrix::set_file_root_for_testing(root.path());
    session = CalSession{};
    session.point_count = 4;
    session.screen_width = 1024;
    session.screen_height = 768;
    take_targets(layout_targets(4, 1024, 768));
  }
  void TearDown() override { tavrix::set_file_root_for_testing(""); }

  void set_sample_file(const std::string& content) { ASSERT_TRUE(write_file(root / "etc/tavrix/CalibData", content)); }

  TempDir root;
};

TEST_F(TouchTest, TheSampleReaderTakesOnlyValidSamples) {
  const char kShort[] = "[Kivo] In file Kivo, function read_tavrix_data: error or return less than expected data\n";
  struct SampleCase {
    const char* name;
    const char* content;  // nullptr: no file
    bool stored;
    int x, y, aux;  // aux_code afterwards; it starts at 9
    int diagnostics;
  };
  const SampleCase cases[] = {
      {"valid", "1200 340 2\n", true, 1200, 340, 2, 0},
      {"zeros", "0 0 0", false, 0, 0, 0, 0},
      {"negative x", "-3 250 1", false, 0, 0, 1, 0},
      {"negative y", "1200 -340 1", false, 0, 0, 1, 0},
      {"zero y", "1200 0 1", false, 0, 0, 1, 0},
      {"plus signs", "+1200 340 +2", true, 1200, 340, 2, 0},
      {"two numbers", "1200 340", true, 1200, 340, 9, 1},
      {"empty", "", false, 0, 0, 9, 3},
      {"missing", nullptr, false, 0, 0, 9, 0},
      {"text", "touch me", false, 0, 0, 9, 0},
      {"text after x", "12 abc 3", false, 0, 0, 9, 0},
      {"a lone sign is passed over", "- 5 7", false, 0, 0, 7, 0},
      {"a sign at the end", "-", false, 0, 0, 9, 2},
      {"beyond 32 bits", "4294967396 340 1", false, 0, 0, 1, 0},
      {"beyond 32 bits aux", "1200 340 99999999999", true, 1200, 340, 9, 0},
      {"largest int", "2147483647 1 3", true, 2147483647, 1, 3, 0},
      {"ten times the largest int", "21474836470 340 1", false, 0, 0, 1, 0},
      {"zero x", "0 340 1", false, 0, 0, 1, 0},
      {"a letter before a digit stops there", "12 a3 4", false, 0, 0, 9, 0},
  };
  for (const SampleCase& c : cases) {
    SCOPED_TRACE(c.name);
    unlink((root / "etc/tavrix/CalibData").c_str());
    if (c.content != nullptr) set_sample_file(c.content);
    session.aux_code = 9;
    int32_t x = -7, y = -7;
    OutputCapture capture;
    read_tavrix_data(&x, &y);
    std::string expected_out;
    for (int i = 0; i < c.diagnostics; ++i) expected_out += kShort;
    EXPECT_EQ(capture.out(), expected_out);
    EXPECT_EQ(capture.err(), "");
    EXPECT_EQ(x, c.stored ? c.x : -7);
    EXPECT_EQ(y, c.stored ? c.y : -7);
    EXPECT_EQ(session.aux_code, c.aux);
  }
}

// Others may write the driver directory: a sample file that is not a regular
// file of its own, or that lies behind a link they own, counts as missing.
TEST_F(TouchTest, OnlyASampleFileOfItsOwnCounts) {
  const std::string data = root / "etc/tavrix/CalibData";
  const std::string elsewhere = root / "elsewhere";
  struct PlantCase {
    const char* name;
    bool (*plant)(const std::string& data, const std::string& elsewhere);
    bool counts;
  };
  const PlantCase cases[] = {
      {"a FIFO, which must not block", [](const std::string& d, const std::string&) { return mkfifo(d.c_str(), 0600) == 0; },
       false},
      {"a second name of another file",
       [](const std::string& d, const std::string& e) { return link(e.c_str(), d.c_str()) == 0; }, false},
      {"a link of this user", [](const std::string& d, const std::string& e) { return symlink(e.c_str(), d.c_str()) == 0; },
       true},
      {"a link of another user",
       [](const std::string& d, const std::string& e) {
         return symlink(e.c_str(), d.c_str()) == 0 && lchown(d.c_str(), 65534, 65534) == 0;
       },
       false},
  };
  if (geteuid() != 0) GTEST_SKIP() << "needs root to plant a link as another user";
  for (const PlantCase& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(data.c_str());
    ASSERT_TRUE(write_file(elsewhere, "1200 340 2"));
    if (!c.plant(data, elsewhere)) {
      ADD_FAILURE() << "could not plant";
      continue;
    }
    int32_t x = -7, y = -7;
    EXPECT_EQ(read_tavrix_data(&x, &y), c.counts);
    EXPECT_EQ(x, c.counts ? 1200 : -7);
    EXPECT_EQ(y, c.counts ? 340 : -7);
  }
}

int finishes = 0;
void count_finish() { ++finishes; }

TEST_F(TouchTest, AReleaseStoresTheSampleAndMovesOnAndIgnoresGlides) {
  finishes = 0;
  set_sample_file("1200 340 1");
  session.pulse_step = 6;
  EXPECT_TRUE(take_release(count_finish));
  EXPECT_EQ(session.raw_x[0], 1200);
  EXPECT_EQ(session.raw_y[0], 340);
  EXPECT_TRUE(session.glide_active);
  EXPECT_EQ(session.pulse_step, 0);
  EXPECT_EQ(session.current_point, 0);  // the tick advances, not the release

  // During the glide the driver's next sample is not taken.
  set_sample_file("5 6 2");
  session.pulse_step = 4;
  EXPECT_FALSE(take_release(count_finish));
  EXPECT_EQ(session.pulse_step, 4);
  EXPECT_EQ(session.aux_code, 1);
  EXPECT_EQ(session.raw_x[1], 0);
  EXPECT_EQ(finishes, 0);
}

TEST_F(TouchTest, TheLastReleaseFinishesEvenWithoutASample) {
  finishes = 0;
  session.current_point = 3;  // last of four
  session.pulse_step = 5;
  EXPECT_TRUE(take_release(count_finish));
  EXPECT_EQ(finishes, 1);
  EXPECT_FALSE(session.glide_active);
  EXPECT_EQ(session.raw_x[3], 0);
  EXPECT_EQ(session.pulse_step, 0);
}

}  // namespace
