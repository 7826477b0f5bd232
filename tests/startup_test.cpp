// Start-up before the window: the command line and the handshake files.
#include <gtest/gtest.h>

#include "capture.h"
#include "session.h"
#include "startup.h"
#include "tavrix_files.h"
#include "temp_dir.h"

namespace {

TEST(PointCount, OnlyTheFourGridsAreAcceptedEverythingElseIsFour) {
  // Leading blanks and a plus sign are skipped and reading stops at the first character that is no
  // digit: "16x" gives 16, while "0x10" gives 0 and so falls back to 4. 4294967305 is 2^32 + 9;
  // cut to 32 bits it would pass for 9, so the row demands that large numbers are not wrapped.
  const std::pair<const char*, int> cases[] = {
      {"4", 4}, {"9", 9}, {"16", 16}, {"25", 25}, {"7", 4},   {"0", 4},   {"nine", 4},
      {"0x10", 4}, {"16x", 16}, {"  9", 9}, {"+25", 25}, {"-9", 4}, {"99999999999999999999", 4}, {"4294967305", 4}, {"", 4},
  };
  for (const auto& [argument, expected] : cases) EXPECT_EQ(point_count_from(argument), expected) << argument;
}

TEST(CommandLine, WrongArgumentCountsPrintTheUsage) {
  const char usage[] =
      "[Kivo] Kivo [4|9|16|25] <config_file>\n[Kivo]   ex: Kivo 4\n[Kivo]   ex: Kivo 4 /etc/tavrix/tavrix.dat\n";
  // Arrays and not literals, because argv wants pointers to writable characters.
  char program[] = "Kivo", nine[] = "9", path[] = "/tmp/x.dat", extra[] = "extra";
  char* none[] = {program, nullptr};
  char* three[] = {program, nine, path, extra, nullptr};
  // The count includes the program's name, so 1 is too few and 4 too many.
  for (auto [argc, argv] : {std::pair<int, char**>{1, none}, std::pair<int, char**>{4, three}}) {
    OutputCapture capture;
    EXPECT_FALSE(take_command_line(argc, argv));
    EXPECT_EQ(capture.out(), usage);
  }

  // take_command_line stores its results in this global, so it is reset to keep older values from
  // satisfying the checks.
  session = CalSession{};
  // A count of 2 hides the path that stands third in the array, so the default path must come out.
  EXPECT_TRUE(take_command_line(2, three));
  EXPECT_EQ(session.point_count, 9);
  EXPECT_EQ(session.config_path, "/etc/tavrix/tavrix.dat");

  // A settings path longer than any fixed buffer is kept whole.
  std::string long_path = "/tmp/" + std::string(300, 'p') + ".dat";
  char* with_path[] = {program, nine, long_path.data(), nullptr};
  EXPECT_TRUE(take_command_line(3, with_path));
  EXPECT_EQ(session.config_path, long_path);
}

// Puts the driver files below a temporary root. Just "etc" is made here, so each test decides
// whether etc/tavrix is a directory or something else.
class HandshakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    make_dirs(root / "etc");
    tavrix::set_file_root_for_testing(root.path());
  }
  void TearDown() override { tavrix::set_file_root_for_testing(""); }
  TempDir root;
};

TEST_F(HandshakeTest, StaleFlagsGoAndAFreshCalibStartHoldsOK) {
  make_dirs(root / "etc/tavrix");
  write_file(root / "etc/tavrix/CalibOK", "OK");
  // The old text differs from "OK", so the last check can tell a rewritten flag from a leftover
  // one.
  write_file(root / "etc/tavrix/CalibStart", "old start flag");
  ASSERT_TRUE(prepare_handshake_files());
  EXPECT_FALSE(exists(root / "etc/tavrix/CalibOK"));
  EXPECT_EQ(read_file(root / "etc/tavrix/CalibStart"), "OK");
}

TEST_F(HandshakeTest, ACalibStartThatCannotBeCreatedIsReported) {
  // A plain file in the directory's place makes the creation fail even for root, whom permission
  // bits would not stop.
  write_file(root / "etc/tavrix", "a plain file where the directory belongs");
  OutputCapture capture;
  EXPECT_FALSE(prepare_handshake_files());
  EXPECT_EQ(capture.out(), "[Kivo] create " + root.path() + "/etc/tavrix/CalibStart failed!\n");
}

}  // namespace
