// The shipped Kivo at its edges: the usage text, a session flag that cannot be
// raised, and the ways a user cancels.
#include <gtest/gtest.h>

#include "harness.h"
#include "kivo_fixture.h"

namespace e2e {
namespace {

const char kUsage[] =
    "[Kivo] Kivo [4|9|16|25] <config_file>\n"
    "[Kivo]   ex: Kivo 4\n"
    "[Kivo]   ex: Kivo 4 /etc/tavrix/tavrix.dat\n";

struct UsageCase {
  const char* name;
  std::vector<std::string> args;
  bool driver_files_exist;  // stale flags and settings that must stay as they are
};
void PrintTo(const UsageCase& row, std::ostream* out) { *out << row.name; }

const UsageCase kUsageCases[] = {
    {"no_argument", {}, false},
    {"three_arguments", {"4", "/etc/tavrix/tavrix.dat", "extra"}, true},
};

class Usage : public KivoTest, public ::testing::WithParamInterface<UsageCase> {};

// Run without any display: a program that started the toolkit would fail.
TEST_P(Usage, PrintsThreeLinesAndTouchesNothing) {
  const UsageCase& c = GetParam();
  const std::string record = recognisable_record();
  if (c.driver_files_exist) {
    ASSERT_TRUE(make_dirs(kTavrixDir, 0775));
    ASSERT_TRUE(write_file(kCalibOk, "old"));
    ASSERT_TRUE(write_file(kCalibStart, "old"));
    ASSERT_TRUE(write_file(kDefaultSettings, record));
  }

  launch(c.args);
  const Finished done = finish_kivo(Millis(5000));

  ASSERT_TRUE(done.exited) << done.err;
  EXPECT_EQ(done.status, 0);
  EXPECT_EQ(done.out, kUsage);
  EXPECT_EQ(done.err, "");
  if (c.driver_files_exist) {
    EXPECT_EQ(read_file(kCalibOk), "old");
    EXPECT_EQ(read_file(kCalibStart), "old");
    EXPECT_EQ(describe_file(kDefaultSettings), describe_record(record));
    EXPECT_FALSE(exists(kSettingChange));
  } else {
    EXPECT_FALSE(exists(kTavrixDir)) << "the usage text must not create the driver directory";
  }
}

INSTANTIATE_TEST_SUITE_P(, Usage, ::testing::ValuesIn(kUsageCases), RowName());

enum class Blocker { kPlainFile, kReadOnlyMount };

struct NoSessionFlagCase {
  const char* name;
  Blocker blocker;
  bool old_files;  // a read-only directory that holds settings and stale flags
};
void PrintTo(const NoSessionFlagCase& row, std::ostream* out) { *out << row.name; }

const NoSessionFlagCase kNoSessionFlagCases[] = {
    {"tavrix_is_a_plain_file", Blocker::kPlainFile, false},
    {"tavrix_is_read_only", Blocker::kReadOnlyMount, false},
    {"tavrix_is_read_only_with_old_files", Blocker::kReadOnlyMount, true},
};

class NoSessionFlag : public KivoTest, public ::testing::WithParamInterface<NoSessionFlagCase> {};

TEST_P(NoSessionFlag, ReportsAndExits255WithoutAWindow) {
  const NoSessionFlagCase& c = GetParam();
  std::string why;
  if (c.blocker == Blocker::kPlainFile) {
    ASSERT_TRUE(write_file(kTavrixDir, "not a directory"));
  } else {
    ASSERT_TRUE(system_->mount_tmpfs(kTavrixDir, 65536, !c.old_files, &why)) << why;
  }
  const std::string record = recognisable_record();
  if (c.old_files) {
    ASSERT_TRUE(write_file(kDefaultSettings, record));
    ASSERT_TRUE(write_file(kCalibOk, "old"));
    ASSERT_TRUE(write_file(kCalibStart, "old"));
    ASSERT_TRUE(system_->remount_read_only(kTavrixDir, &why)) << why;
  }
  ASSERT_NO_FATAL_FAILURE(start_x());
  // Any window the program makes, even the toolkit's hidden one, counts.
  watch_window_creation(display());

  launch({"9"});
  const Finished done = finish_kivo(Millis(10000));

  ASSERT_TRUE(done.exited) << done.err;
  EXPECT_EQ(done.status, 255);
  EXPECT_EQ(done.out, "[Kivo] create /etc/tavrix/CalibStart failed!\n");
  EXPECT_EQ(windows_created(display()), 0) << "a window was created";
  if (c.blocker == Blocker::kPlainFile) {
    EXPECT_EQ(read_file(kTavrixDir), "not a directory");
  }
  if (c.old_files) {
    EXPECT_EQ(describe_file(kDefaultSettings), describe_record(record));
    EXPECT_EQ(read_file(kCalibOk), "old") << "a stale flag that cannot go stays as it was";
    EXPECT_EQ(read_file(kCalibStart), "old");
    EXPECT_FALSE(exists(kSettingChange));
  }
}

INSTANTIATE_TEST_SUITE_P(, NoSessionFlag, ::testing::ValuesIn(kNoSessionFlagCases), RowName());

enum class CancelBy { kKey, kDeleteWindow, kDestroyWindow };

struct CancelCase {
  const char* name;
  CancelBy how;
  const char* key;
};
void PrintTo(const CancelCase& row, std::ostream* out) { *out << row.name; }

const CancelCase kCancelCases[] = {
    {"escape", CancelBy::kKey, "Escape"},
    {"shift_escape", CancelBy::kKey, "shift+Escape"},
    {"window_manager_close", CancelBy::kDeleteWindow, nullptr},
    {"window_destroyed", CancelBy::kDestroyWindow, nullptr},
};

class Cancel : public KivoTest, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(Cancel, ClearsTheFlagsAndLeavesTheSettings) {
  const CancelCase& c = GetParam();
  const std::string record = recognisable_record();
  ASSERT_TRUE(make_dirs(kTavrixDir, 0775));
  ASSERT_TRUE(write_file(kCalibOk, "old"));
  ASSERT_TRUE(write_file(kCalibStart, "old"));
  ASSERT_TRUE(write_file(kCalibData, "1200 340 1\n"));
  ASSERT_TRUE(write_file(kDefaultSettings, record, 0640));
  ASSERT_NO_FATAL_FAILURE(start_x());

  launch({"9"});
  const Point first = shown_targets(9)[0];
  ASSERT_TRUE(wait_first_frame(first));
  EXPECT_EQ(read_file(kCalibStart), "OK") << "start-up raises a fresh session flag";
  EXPECT_FALSE(exists(kCalibOk)) << "start-up clears a stale CalibOK";

  const Window window = wait_kivo_window();
  ASSERT_NE(window, 0u);
  switch (c.how) {
    case CancelBy::kKey:
      // With no window manager the keyboard follows the pointer.
      ASSERT_TRUE(
          run_tool({"xdotool", "mousemove", "512", "384"}, display_name(), scratch() + "/xdotool")
              .exited);
      ASSERT_TRUE(press_key(display_name(), c.key));
      break;
    case CancelBy::kDeleteWindow:
      send_delete_window(display(), window);
      break;
    case CancelBy::kDestroyWindow:
      destroy_window(display(), window);
      break;
  }
  const Finished done = finish_kivo(Millis(5000));

  ASSERT_TRUE(done.exited) << "still running or killed; stderr: " << done.err;
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_FALSE(exists(kCalibStart));
  EXPECT_FALSE(exists(kCalibOk));
  EXPECT_FALSE(exists(kSettingChange));
  EXPECT_EQ(describe_file(kDefaultSettings), describe_record(record));
  EXPECT_EQ(file_mode(kDefaultSettings), 0640);
  EXPECT_EQ(read_file(kCalibData), "1200 340 1\n");
}

INSTANTIATE_TEST_SUITE_P(, Cancel, ::testing::ValuesIn(kCancelCases), RowName());

}  // namespace
}  // namespace e2e
