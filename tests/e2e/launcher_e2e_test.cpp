// The menu's loop as a person at a kiosk meets it: kivo-calibrate, run as a
// desktop user, starts the shipped Kivo through pkexec (a stand-in that runs
// the real programs as root inside the test's private namespace), waits for
// the shipped kivo-verify, keeps what the person confirmed and takes the rest
// back with the shipped txdat undo; its dialog is the last thing on the screen.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "check_view.h"
#include "harness.h"
#include "kivo_fixture.h"
#include "kivo_paths.h"

namespace e2e {
namespace {

constexpr char kStandInPkexec[] = KIVO_STAND_IN_PKEXEC;
// What the stand-in writes and reads.
constexpr char kPkexecCalls[] = "/etc/kivo-e2e/pkexec-calls";
constexpr char kRefusals[] = "/etc/kivo-e2e/pkexec-refuses";
// The real kivo-verify, where a wrapper at its path can give it a short idle limit.
constexpr char kRealVerify[] = "/etc/kivo-e2e/bin/kivo-verify";

// Where the build installs its programs, which the launcher names.
const std::string kBin = KIVO_INSTALLED_BINDIR;
const std::string kKivoCall = kBin + "/Kivo --guide --timeout 120 9\n";
const std::string kUndoCall = kBin + "/txdat undo\n";
constexpr char kNotAuthorized[] =
    "127\nError executing command as another user: Not authorized\n\nThis incident has been reported.\n";

const Geometry kScreen{0, 0, kScreenWidth, kScreenHeight};

class LauncherTest : public KivoTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(KivoTest::SetUp());
    ASSERT_NO_FATAL_FAILURE(install_programs());
    ASSERT_NO_FATAL_FAILURE(start_x());
    ASSERT_NO_FATAL_FAILURE(start_window_manager());
  }

  void TearDown() override {
    if (HasFailure()) {
      std::fprintf(stderr, "kivo-calibrate's standard error:\n%s\npkexec calls:\n%s", launcher_err().c_str(),
                   read_file(kPkexecCalls).value_or("(none)\n").c_str());
    }
    KivoTest::TearDown();
  }

  // The shipped programs at their installed paths in a throw-away bin
  // directory, and the stand-in pkexec, setuid root in a throw-away /usr/bin.
  void install_programs() {
    std::string why;
    ASSERT_TRUE(system_->overlay("/usr/bin", &why)) << why;
    if (kBin != "/usr/bin") {
      ASSERT_TRUE(system_->overlay(kBin, &why)) << why;
    }
    ASSERT_TRUE(make_dirs("/etc/kivo-e2e/bin"));
    for (const std::string& at :
         {kBin + "/Kivo", kBin + "/txdat", kBin + "/kivo-calibrate", std::string(kRealVerify), kBin + "/kivo-verify"}) {
      ASSERT_TRUE(write_file(at, "", 0755));
      ASSERT_TRUE(system_->bind_file(program_beside_kivo(at.substr(at.rfind('/') + 1).c_str()), at, &why)) << why;
    }
    const std::optional<std::string> pkexec = read_file(kStandInPkexec);
    ASSERT_TRUE(pkexec) << kStandInPkexec;
    ASSERT_TRUE(write_file("/usr/bin/pkexec", *pkexec, 0755));
    ASSERT_EQ(chown("/usr/bin/pkexec", 0, 0), 0);
    ASSERT_EQ(chmod("/usr/bin/pkexec", 04755), 0);
    ASSERT_TRUE(make_dirs(kRefusals));
  }

  // kivo-verify ending by its idle limit after `seconds`, not 30.
  void give_the_check_an_idle_limit(int seconds) {
    // Off the build's own file first: the wrapper must not be written through the bind.
    ASSERT_EQ(umount2((kBin + "/kivo-verify").c_str(), MNT_DETACH), 0);
    ASSERT_TRUE(write_file(
        kBin + "/kivo-verify",
        std::string("#!/bin/sh\nexec ") + kRealVerify + " \"$@\" --timeout " + std::to_string(seconds) + "\n", 0755));
  }

  // pkexec refuses `program` (its base name) with this status and output.
  void refuse(const char* program, const std::string& status_and_output) {
    ASSERT_TRUE(write_file(std::string(kRefusals) + "/" + program, status_and_output));
  }

  // kivo-calibrate as the desktop user nobody, with no terminal, as from the menu.
  void start_launcher(const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv = {"setpriv", "--reuid=65534",         "--regid=65534", "--clear-groups",
                                     "--",      kBin + "/kivo-calibrate"};
    argv.insert(argv.end(), args.begin(), args.end());
    kivo_ = std::make_unique<Child>(
        argv,
        std::map<std::string, std::string>{
            {"DISPLAY", display_name()}, {"NO_AT_BRIDGE", "1"}, {"PKEXEC_UID", ""}, {"SUDO_UID", ""}},
        kivo_log_stem());
  }
  std::string launcher_err() const { return read_file(kivo_log_stem() + ".err").value_or(""); }

  // The launcher's dialog: waits for it, keeps a picture of the screen, and
  // returns its words as the launcher also writes them to its standard error.
  std::string dialog_words(const std::string& shot) {
    Window dialog = 0;
    EXPECT_TRUE(wait_until(
        [&] {
          dialog = find_client_window(display(), kivo_->pid());
          return dialog != 0;
        },
        Millis(30000)))
        << "no dialog from the launcher";
    if (dialog == 0) return "";
    // The toolkit maps the window before it draws the text into it.
    wait_until([&] { return !area_white(display(), kScreenWidth / 2, kScreenHeight / 2, 0); }, Millis(2000));
    const std::string path = save_screenshot(display(), shot);
    std::printf("[ screen ] %s: %s\n", shot.c_str(), path.c_str());
    const std::string err = launcher_err();
    const size_t at = err.rfind("kivo-calibrate: ");
    send_delete_window(display(), dialog);
    return at == std::string::npos ? "" : err.substr(at + strlen("kivo-calibrate: "));
  }

  // The words start with `primary` and hold each of `parts` in order.
  void expect_words(const std::string& words, const std::string& primary, const std::vector<std::string>& parts) {
    EXPECT_EQ(words.rfind(primary, 0), 0u) << words;
    size_t from = 0;
    for (const std::string& part : parts) {
      const size_t at = words.find(part, from);
      EXPECT_NE(at, std::string::npos) << "\"" << part << "\" in: " << words;
      if (at != std::string::npos) from = at + part.size();
    }
  }

  // Touches each of the check's crosses as it appears, moved by `offset` at
  // `off_point` (from 1); with `stop_after`, presses Escape after that many.
  void play_check(int off_point, int stop_after = -1) {
    const std::vector<Point> crosses = check_points(5, kScreen);
    std::vector<Point> touches;
    for (size_t k = 0; k < crosses.size(); ++k) {
      ASSERT_TRUE(wait_until([&] { return cross_at(grab_screen(display()), crosses[k], touches); },
                             Millis(k == 0 ? 30000 : 10000)))
          << "cross " << k + 1 << " never showed";
      if (static_cast<int>(k) == stop_after) {
        ASSERT_TRUE(press_key(display_name(), "Escape"));
        return;
      }
      const Point at{crosses[k].x + (static_cast<int>(k) + 1 == off_point ? 40 : 0), crosses[k].y};
      ASSERT_TRUE(click(display_name(), at.x, at.y));
      touches.push_back(at);
    }
    // The verdict shows every cross; a touch closes it.
    ASSERT_TRUE(wait_until(
        [&] {
          const Image screen = grab_screen(display());
          for (const Point& p : crosses) {
            if (!cross_at(screen, p, touches)) return false;
          }
          return true;
        },
        Millis(10000)))
        << "no verdict";
    ASSERT_TRUE(click(display_name(), 10, 10));
  }

  // The check is up, as the desktop user, once Kivo stored: then Kivo's
  // SettingChange is taken away, so that one seen later is the undo's.
  void expect_the_check_as_the_desktop_user() {
    const pid_t verify = wait_forked_program(kivo_->pid(), "kivo-verify", Millis(30000));
    ASSERT_GT(verify, 0) << "the launcher started no kivo-verify";
    const std::string status = read_file("/proc/" + std::to_string(verify) + "/status").value_or("");
    EXPECT_NE(status.find("\nUid:\t65534\t65534\t65534\t65534\n"), std::string::npos) << status;
    EXPECT_EQ(read_file(kSettingChange), "OK") << "Kivo stored and raised no SettingChange";
    ASSERT_EQ(unlink(kSettingChange), 0);
  }
};

// ---- what the check decides ------------------------------------------------------

enum class Check { kOnTheCrosses, kTouch2FortyPxOff, kNoTouch, kEscapeAtCross2 };

struct LoopCase {
  const char* name;
  bool record_before;  // the settings file holds a record before the calibration
  Check check;
  bool refuse_undo;
  bool undo_asked;  // txdat undo went through pkexec
  bool taken_back;  // the record from before is back
  const char* primary;
  std::vector<std::string> words;
  int status;
};
void PrintTo(const LoopCase& row, std::ostream* out) { *out << row.name; }

const char kTakenBack[] = "The new calibration was taken back; the one from before is restored.";

const LoopCase kLoops[] = {
    {"good_verdict_is_kept",
     true,
     Check::kOnTheCrosses,
     false,
     false,
     false,
     "Kept: every touch landed within 0.0 px",
     {},
     0},
    {"bad_verdict_is_taken_back",
     true,
     Check::kTouch2FortyPxOff,
     false,
     true,
     true,
     kTakenBack,
     {"Touch 2 landed 40.0 px from its cross (limit 10 px).", "Start again from the menu."},
     1},
    {"no_touch_during_the_check_is_taken_back",
     true,
     Check::kNoTouch,
     false,
     true,
     true,
     kTakenBack,
     {"Nobody touched the crosses of the check.", "Touch each target as it appears, then start again from the menu."},
     1},
    {"escape_during_the_check_is_kept",
     true,
     Check::kEscapeAtCross2,
     false,
     false,
     false,
     "The new calibration is kept.",
     {"The check was stopped with Escape."},
     0},
    {"no_previous_record_is_kept",
     false,
     Check::kTouch2FortyPxOff,
     false,
     false,
     false,
     "The new calibration is kept.",
     {"Touch 2 landed 40.0 px", "There is no calibration from before to go back to."},
     3},
    {"undo_refused_is_said",
     true,
     Check::kTouch2FortyPxOff,
     true,
     true,
     false,
     "The new calibration could not be taken back.",
     {"Touch 2 landed 40.0 px", "This account may not take a calibration back.", "To go back, run txdat undo as root.",
      "Error executing command as another user: Not authorized"},
     3},
};

class ConfirmOrUndo : public LauncherTest, public ::testing::WithParamInterface<LoopCase> {};

TEST_P(ConfirmOrUndo, KeepsOnlyWhatThePersonConfirmed) {
  const LoopCase& c = GetParam();
  const std::string before = sealed_record(recognisable_record());
  if (c.record_before) {
    ASSERT_NO_FATAL_FAILURE(store_default_settings(before));
  }
  if (c.refuse_undo) {
    ASSERT_NO_FATAL_FAILURE(refuse("txdat", kNotAuthorized));
  }
  if (c.check == Check::kNoTouch) {
    ASSERT_NO_FATAL_FAILURE(give_the_check_an_idle_limit(2));
  }
  start_launcher();
  const std::vector<Point> targets = shown_targets(9);
  const std::vector<Sample> samples = distinct_samples(9, 1);
  ASSERT_NO_FATAL_FAILURE(touch_all(targets, samples));
  ASSERT_NO_FATAL_FAILURE(expect_the_check_as_the_desktop_user());
  switch (c.check) {
    case Check::kOnTheCrosses:
      ASSERT_NO_FATAL_FAILURE(play_check(0));
      break;
    case Check::kTouch2FortyPxOff:
      ASSERT_NO_FATAL_FAILURE(play_check(2));
      break;
    case Check::kEscapeAtCross2:
      ASSERT_NO_FATAL_FAILURE(play_check(0, 1));
      break;
    case Check::kNoTouch:
      break;
  }

  expect_words(dialog_words(std::string("launcher.") + c.name), c.primary, c.words);
  const Finished done = kivo_->finish(Millis(10000));
  ASSERT_TRUE(done.exited) << "the launcher did not end once its dialog was closed";
  EXPECT_EQ(done.status, c.status);

  EXPECT_EQ(read_file(kPkexecCalls), std::string(kKivoCall) + (c.undo_asked ? kUndoCall : ""));
  const std::string calibrated =
      calibrated_record(c.record_before ? before : std::string(kRecordSize, '\0'), 9, samples);
  if (c.taken_back) {
    EXPECT_EQ(read_file(kDefaultSettings), before) << describe_file(kDefaultSettings);
    EXPECT_EQ(read_file(kSettingChange), "OK") << "txdat undo raised no SettingChange";
    // A second undo would go forward again.
    EXPECT_EQ(read_file(kPreviousSettings), calibrated);
  } else {
    EXPECT_EQ(read_file(kDefaultSettings), calibrated) << describe_file(kDefaultSettings);
    EXPECT_FALSE(exists(kSettingChange)) << "something raised SettingChange after the check";
    EXPECT_EQ(read_file(kPreviousSettings), c.record_before ? std::optional<std::string>(before) : std::nullopt);
  }
}

INSTANTIATE_TEST_SUITE_P(, ConfirmOrUndo, ::testing::ValuesIn(kLoops), RowName());

// ---- a calibration that never starts ----------------------------------------------

struct StartCase {
  const char* name;
  const char* pkexec_refusal;  // the stand-in refuses Kivo so; nullptr: Kivo runs
  bool lock_held;              // another calibration holds the run lock
  const char* primary;
  std::vector<std::string> words;
};
void PrintTo(const StartCase& row, std::ostream* out) { *out << row.name; }

const StartCase kStarts[] = {
    {"no_authentication_agent",
     "127\nError creating textual authentication agent: Error opening current controlling terminal for the process "
     "(`/dev/tty'): No such device or address\n",
     false,
     "The calibration could not start.",
     {"No authentication agent", "Ask your administrator, or set up the kiosk rule described in Kivo(1).",
      "\n\nError creating textual authentication agent: "}},
    {"polkit_not_running",
     "127\nError getting authority: Error initializing authority: Could not connect: No such file or directory\n",
     false,
     "The calibration could not start.",
     {"The polkit service, which gives this permission, is not running.", "Ask your administrator to start polkit.",
      "\n\nError getting authority: "}},
    {"another_calibration_running",
     nullptr,
     true,
     "Nothing was calibrated.",
     {"Another calibration is running.", "Try again when it has ended.", "\n\n[Kivo] another calibration is running"}},
};

class StartRefused : public LauncherTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartRefused, SaysWhyAndWhatToDoNext) {
  const StartCase& c = GetParam();
  if (c.pkexec_refusal != nullptr) {
    ASSERT_NO_FATAL_FAILURE(refuse("Kivo", c.pkexec_refusal));
  }
  int lock = -1;
  if (c.lock_held) {
    ASSERT_TRUE(make_dirs(kTavrixDir, 0775));
    lock = hold_run_lock();
    ASSERT_GE(lock, 0);
  }
  const std::string settings = file_state(kDefaultSettings);
  start_launcher();
  expect_words(dialog_words(std::string("launcher.") + c.name), c.primary, c.words);
  const Finished done = kivo_->finish(Millis(10000));
  ASSERT_TRUE(done.exited);
  EXPECT_EQ(done.status, 1);
  EXPECT_EQ(read_file(kPkexecCalls), kKivoCall) << "only Kivo was asked for";
  EXPECT_EQ(file_state(kDefaultSettings), settings);
  if (lock >= 0) close(lock);
}

INSTANTIATE_TEST_SUITE_P(, StartRefused, ::testing::ValuesIn(kStarts), RowName());

// ---- the first boot -------------------------------------------------------------

struct FirstBootCase {
  const char* name;
  const char* settings;  // "factory": txdat reset's record; "calibrated": a record of Kivo's; nullptr: none
  bool calibrates;
};
void PrintTo(const FirstBootCase& row, std::ostream* out) { *out << row.name; }

const FirstBootCase kFirstBoots[] = {
    {"missing_settings_file", nullptr, true},
    {"factory_record", "factory", true},
    {"calibrated_record", "calibrated", false},
};

class IfUncalibrated : public LauncherTest, public ::testing::WithParamInterface<FirstBootCase> {};

TEST_P(IfUncalibrated, RunsTheLoopOnlyOverAMissingFileOrTheFactoryRecord) {
  const FirstBootCase& c = GetParam();
  if (c.settings != nullptr && std::string(c.settings) == "factory") {
    const Finished reset = run_tool({kBin + "/txdat", "reset"}, "", scratch() + "/reset");
    ASSERT_TRUE(reset.exited && reset.status == 0) << reset.err;
    ASSERT_EQ(unlink(kSettingChange), 0);
  } else if (c.settings != nullptr) {
    ASSERT_NO_FATAL_FAILURE(
        store_default_settings(calibrated_record(std::string(kRecordSize, '\0'), 9, distinct_samples(9, 1))));
  }
  const std::string settings = file_state(kDefaultSettings);
  watch_window_creation(display());
  start_launcher({"--if-uncalibrated"});
  if (c.calibrates) {
    // The calibration is up: the person may still cancel it quietly.
    ASSERT_TRUE(wait_first_frame(shown_targets(9)[0])) << "Kivo never showed its first target";
    ASSERT_TRUE(press_key(display_name(), "Escape"));
  }
  const Finished done = kivo_->finish(Millis(c.calibrates ? 10000 : 5000));
  ASSERT_TRUE(done.exited) << done.err;
  EXPECT_EQ(done.status, 0) << done.err;
  if (c.calibrates) {
    EXPECT_EQ(read_file(kPkexecCalls), kKivoCall);
  } else {
    EXPECT_FALSE(exists(kPkexecCalls)) << "pkexec was asked for: " << read_file(kPkexecCalls).value_or("");
    EXPECT_EQ(windows_created(display()), 0);
  }
  EXPECT_EQ(file_state(kDefaultSettings), settings);
}

INSTANTIATE_TEST_SUITE_P(, IfUncalibrated, ::testing::ValuesIn(kFirstBoots), RowName());

}  // namespace
}  // namespace e2e
