// Start-up before the window: the command line and the handshake files.
#include <fcntl.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <filesystem>

#include "capture.h"
#include "files.h"
#include "run.h"
#include "startup.h"
#include "tavrix_files.h"

namespace {

TEST(PointCount, OnlyTheFourGridsAreAcceptedEverythingElseIsFour) {
  const std::pair<const char*, int> cases[] = {
      {"4", 4}, {"9", 9}, {"16", 16}, {"25", 25}, {"7", 4},   {"0", 4},   {"nine", 4},
      {"0x10", 4}, {"16x", 16}, {"  9", 9}, {"+25", 25}, {"-9", 4}, {"99999999999999999999", 4}, {"4294967305", 4}, {"", 4},
  };
  for (const auto& [argument, expected] : cases) EXPECT_EQ(point_count_from(argument), expected) << argument;
}

TEST(CommandLine, WrongArgumentCountsPrintTheUsage) {
  CalSession run;
  const char usage[] =
      "[Kivo] Kivo [4|9|16|25] <config_file>\n[Kivo]   ex: Kivo 4\n[Kivo]   ex: Kivo 4 /etc/tavrix/tavrix.dat\n";
  char program[] = "Kivo", nine[] = "9", path[] = "/tmp/x.dat", extra[] = "extra";
  char* none[] = {program, nullptr};
  char* three[] = {program, nine, path, extra, nullptr};
  // An argument that begins with '-' is an option, never a count.
  char help[] = "--help", minus_nine[] = "-9", dash[] = "-";
  char* asks_help[] = {program, help, nullptr};
  char* negative[] = {program, minus_nine, path, nullptr};
  char* lone_dash[] = {program, dash, nullptr};
  for (auto [argc, argv] : {std::pair<int, char**>{1, none}, std::pair<int, char**>{4, three},
                            std::pair<int, char**>{2, asks_help}, std::pair<int, char**>{3, negative},
                            std::pair<int, char**>{2, lone_dash}}) {
    OutputCapture capture;
    EXPECT_EQ(take_command_line(run, argc, argv), CommandLine::kUsageShown);
    EXPECT_EQ(capture.out(), usage);
  }

  EXPECT_EQ(take_command_line(run, 2, three), CommandLine::kRun);
  EXPECT_EQ(run.point_count, 9);
  EXPECT_EQ(run.config_path, "/etc/tavrix/tavrix.dat");

  // A settings path longer than any fixed buffer is kept whole.
  std::string long_path = "/tmp/" + std::string(300, 'p') + ".dat";
  char* with_path[] = {program, nine, long_path.data(), nullptr};
  EXPECT_EQ(take_command_line(run, 3, with_path), CommandLine::kRun);
  EXPECT_EQ(run.config_path, long_path);
}

// The options stand before the count; after it everything is read as ever
// (a toolkit option there is the settings path).
TEST(CommandLine, OptionsBeforeTheCountTakeTheGuideAndTheIdleLimit) {
  struct OptionCase {
    const char* name;
    std::vector<std::string> args;
    CommandLine result;
    bool guide;
    int idle_seconds;
    int points;
    const char* path;
    const char* err;
  };
  const OptionCase cases[] = {
      {"none", {"9"}, CommandLine::kRun, false, 0, 9, "/etc/tavrix/tavrix.dat", ""},
      {"guide", {"--guide", "16", "/tmp/a.dat"}, CommandLine::kRun, true, 0, 16, "/tmp/a.dat", ""},
      {"timeout apart", {"--timeout", "30", "9"}, CommandLine::kRun, false, 30, 9, "/etc/tavrix/tavrix.dat", ""},
      {"timeout joined, then guide",
       {"--timeout=86400", "--guide", "25"},
       CommandLine::kRun,
       true,
       86400,
       25,
       "/etc/tavrix/tavrix.dat",
       ""},
      {"after the count it is the settings path", {"9", "--guide"}, CommandLine::kRun, false, 0, 9, "--guide", ""},
      {"options alone", {"--guide"}, CommandLine::kUsageShown, true, 0, 0, "", ""},
      {"help after an option", {"--guide", "--help"}, CommandLine::kUsageShown, true, 0, 0, "", ""},
      {"zero seconds",
       {"--timeout", "0", "9"},
       CommandLine::kBadOption,
       false,
       0,
       0,
       "",
       "[Kivo] --timeout takes whole seconds from 1 to 86400, not \"0\"\n"},
      {"a day and a second",
       {"--timeout=86401", "9"},
       CommandLine::kBadOption,
       false,
       0,
       0,
       "",
       "[Kivo] --timeout takes whole seconds from 1 to 86400, not \"86401\"\n"},
      {"a sign",
       {"--timeout", "+5", "9"},
       CommandLine::kBadOption,
       false,
       0,
       0,
       "",
       "[Kivo] --timeout takes whole seconds from 1 to 86400, not \"+5\"\n"},
      {"no value",
       {"--timeout"},
       CommandLine::kBadOption,
       false,
       0,
       0,
       "",
       "[Kivo] --timeout needs a number of seconds\n"},
  };
  for (const OptionCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> words = {"Kivo"};
    words.insert(words.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    CalSession run;
    OutputCapture capture;
    EXPECT_EQ(take_command_line(run, static_cast<int>(words.size()), argv.data()), c.result);
    EXPECT_EQ(capture.err(), c.err);
    EXPECT_EQ(run.guide, c.guide);
    EXPECT_EQ(run.idle_limit_seconds, c.idle_seconds);
    if (c.result == CommandLine::kRun) {
      EXPECT_EQ(run.point_count, c.points);
      EXPECT_EQ(run.config_path, c.path);
    } else {
      EXPECT_EQ(run.point_count, 0);  // nothing taken for a run that does not start
    }
  }
}

class HandshakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    make_dirs(root / "etc");
    tavrix::set_file_root_for_testing(root.path());
  }
  void TearDown() override { tavrix::set_file_root_for_testing(""); }
  TempDir root;
  tavrix::SampleNote note;  // the first target's, from the handshake
};

TEST_F(HandshakeTest, StaleFlagsGoAndAFreshCalibStartHoldsOK) {
  umask(022);
  make_dirs(root / "etc/tavrix");
  ASSERT_TRUE(write_file(root / "etc/tavrix/CalibOK", "OK"));
  ASSERT_TRUE(write_file(root / "etc/tavrix/CalibStart", "old start flag"));
  ASSERT_EQ(prepare_handshake_files(note), Handshake::kReady);
  EXPECT_FALSE(exists(root / "etc/tavrix/CalibOK"));
  EXPECT_EQ(read_file(root / "etc/tavrix/CalibStart"), "OK");
  EXPECT_EQ(file_mode(root / "etc/tavrix/CalibStart"), 0644);  // as created: never world-writable
}

// The flags go in one fixed order, CalibOK before CalibStart, so a CalibOK
// never stands without its CalibStart.
TEST_F(HandshakeTest, CalibOkGoesBeforeCalibStart) {
  const std::string dir = root / "etc/tavrix";
  make_dirs(dir);
  ASSERT_TRUE(write_file(dir + "/CalibOK", "OK"));
  ASSERT_TRUE(write_file(dir + "/CalibStart", "OK"));
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, dir.c_str(), IN_DELETE), 0);
  remove_calib_flags();
  std::vector<std::string> removed;
  alignas(inotify_event) char events[4096];
  for (ssize_t n; (n = read(watch, events, sizeof events)) > 0;) {
    for (char* at = events; at < events + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      removed.push_back(event->name);
      at += sizeof(inotify_event) + event->len;
    }
  }
  close(watch);
  EXPECT_EQ(removed, (std::vector<std::string>{"CalibOK", "CalibStart"}));
}

TEST_F(HandshakeTest, ACalibStartThatCannotBeCreatedIsReported) {
  ASSERT_TRUE(write_file(root / "etc/tavrix", "a plain file where the directory belongs"));
  OutputCapture capture;
  EXPECT_EQ(prepare_handshake_files(note), Handshake::kNoCalibStart);
  EXPECT_EQ(capture.out(), "[Kivo] create " + root.path() + "/etc/tavrix/CalibStart failed!\n");
}

TEST_F(HandshakeTest, WhileAnotherCalibrationRunsNoFlagIsTouched) {
  make_dirs(root / "etc/tavrix");
  ASSERT_TRUE(write_file(root / "etc/tavrix/CalibOK", "theirs"));
  ASSERT_TRUE(write_file(root / "etc/tavrix/CalibStart", "theirs"));
  int other_run = -1;
  ASSERT_EQ(tavrix::lock_calibration(&other_run), tavrix::LockResult::kLocked);
  {
    OutputCapture capture;
    EXPECT_EQ(prepare_handshake_files(note), Handshake::kBusy);
    EXPECT_EQ(capture.out(), "[Kivo] another calibration is running\n");
  }
  EXPECT_EQ(read_file(root / "etc/tavrix/CalibOK"), "theirs");
  EXPECT_EQ(read_file(root / "etc/tavrix/CalibStart"), "theirs");
  close(other_run);
  EXPECT_EQ(prepare_handshake_files(note), Handshake::kReady);  // the lock went with its holder
}

TEST_F(HandshakeTest, ARunLockFileThatCannotBeUsedIsNamedAndNoFlagIsTouched) {
  struct LockCase {
    const char* name;
    void (*plant)(const std::string& at);
    const char* why;
  };
  const LockCase cases[] = {
      {"a directory", [](const std::string& at) { make_dirs(at); }, "Is a directory"},
      {"a FIFO", [](const std::string& at) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); }, "not a regular file"},
      {"a symbolic link", [](const std::string& at) { ASSERT_EQ(symlink("elsewhere", at.c_str()), 0); },
       "it is a symbolic link"},
  };
  for (const LockCase& c : cases) {
    SCOPED_TRACE(c.name);
    make_dirs(root / "etc/tavrix");
    ASSERT_TRUE(write_file(root / "etc/tavrix/CalibStart", "theirs"));
    const std::string lock = root / "etc/tavrix/kivo.lock";
    c.plant(lock);
    OutputCapture capture;
    EXPECT_EQ(prepare_handshake_files(note), Handshake::kNoLock);
    EXPECT_EQ(capture.out(), "");
    EXPECT_EQ(capture.err(), "[Kivo] cannot take the run lock " + lock + ": " + c.why + "\n");
    EXPECT_EQ(read_file(root / "etc/tavrix/CalibStart"), "theirs");
    std::filesystem::remove_all(root / "etc/tavrix");
  }
}

// On a full disk the flag exists without its two bytes; the driver looks only
// at whether it exists, so the run goes on.
TEST_F(HandshakeTest, ACalibStartCreatedOnAFullDiskStillStartsTheRun) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A tmpfs filled to its last page: the flag's name fits, its bytes do not.
    const std::string dir = root / "etc/tavrix";
    make_dirs(dir);
    bool ready = unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                 mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=4k") == 0;
    if (ready) {
      const int fill = open((dir + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
      const std::string page(4096, 'x');
      while (fill >= 0 && write(fill, page.data(), page.size()) > 0) {
      }
      if (fill >= 0) close(fill);
    }
    const bool started = ready && prepare_handshake_files(note) == Handshake::kReady;
    struct stat st {};
    const bool empty_flag = stat((dir + "/CalibStart").c_str(), &st) == 0 && st.st_size == 0;
    _exit(!ready ? 3 : started && empty_flag ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_NE(WEXITSTATUS(status), 3) << "could not set up the full tmpfs";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "start-up refused or the flag is missing";
}

}  // namespace
