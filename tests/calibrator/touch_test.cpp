// Touch capture: Kivo's sample reader on real files.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <vector>

#include "capture.h"
#include "driver_root.h"
#include "files.h"
#include "tavrix_files.h"
#include "touch.h"

namespace {

// Feeds Kivo's sample reader a CalibData file in a driver root of its own and compares the sample
// with what the file should yield. One test varies the text, to fix which numbers count and how
// often a short file is reported; the other keeps the text valid and varies what kind of file
// stands at the path. Both plant the file anew for each row before they call read_touch_sample,
// since the path is shared between rows.
class TouchTest : public ::testing::Test {
 protected:

  // A failed ASSERT returns from this helper only, so the calling test goes on to its own checks.
  void set_sample_file(const std::string& content) { ASSERT_TRUE(write_file(root / "etc/tavrix/CalibData", content)); }

  DriverRoot root;
};

TEST_F(TouchTest, TheSampleReaderTakesOnlyValidSamples) {
  const char kShort[] = "[Kivo] In file Kivo, function read_tavrix_data: error or return less than expected data\n";
  struct SampleCase {
    const char* name;
    const char* content;  // nullptr: no file
    bool stored;
    int x, y, aux;  // the third number, 9 when it was not converted
    // One line for each number the file ended before: "1200 340" lacks one, an empty file all
    // three. Text that is no number stops the reading without a line.
    int diagnostics;
  };
  // A sample is valid only with x and y both above 0, but the third number is read even after a
  // bad coordinate. 4294967396 is 2^32 + 100 and must not pass as 100. In "- 5 7" the lone sign
  // uses up the first place, so 7 is still the third number.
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
    // Also clears the path for the row without a file; there may be nothing to remove, so the
    // result is not looked at.
    unlink((root / "etc/tavrix/CalibData").c_str());
    if (c.content != nullptr) set_sample_file(c.content);
    OutputCapture capture;
    const tavrix::SampleRead sample = read_touch_sample();
    std::string expected_out;
    for (int i = 0; i < c.diagnostics; ++i) expected_out += kShort;
    EXPECT_EQ(capture.out(), expected_out);
    EXPECT_EQ(capture.err(), "");
    EXPECT_EQ(sample.valid, c.stored);
    if (c.stored) {
      EXPECT_EQ(std::make_pair(sample.x, sample.y), std::make_pair(c.x, c.y));
    }
    // Checked for refused samples too. 9 can stand for "not converted" because no row has it as
    // its third number.
    EXPECT_EQ(sample.has_aux ? sample.aux : 9, c.aux);
  }
}

// Others may write the driver directory: a sample file that is not a regular
// file of its own, or that lies behind a link they own, counts as missing.
TEST_F(TouchTest, OnlyASampleFileOfItsOwnCounts) {
  const std::string data = root / "etc/tavrix/CalibData";
  // Under the same root as the sample file, since a hard link cannot cross file systems.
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
         // lchown changes the link, where chown would follow it to the target. The target keeps
         // its owner, so this row differs from the one before only in who owns the link.
         return symlink(e.c_str(), d.c_str()) == 0 && lchown(d.c_str(), 65534, 65534) == 0;
       },
       false},
  };
  if (geteuid() != 0) GTEST_SKIP() << "needs root to plant a link as another user";
  for (const PlantCase& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(data.c_str());
    // The content is valid in every row, so a refusal can only come from the kind of file. The
    // FIFO has no writer: a plain blocking open would hang the test.
    ASSERT_TRUE(write_file(elsewhere, "1200 340 2"));
    if (!c.plant(data, elsewhere)) {
      ADD_FAILURE() << "could not plant";
      // The failure is recorded and the remaining rows still run.
      continue;
    }
    const tavrix::SampleRead sample = read_touch_sample();
    EXPECT_EQ(sample.valid, c.counts);
    if (c.counts) {
      EXPECT_EQ(std::make_pair(sample.x, sample.y), std::make_pair(1200, 340));
    }
  }
}

}  // namespace
