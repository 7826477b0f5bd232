// The shipped Kivo at its edges: the usage text, a session flag that cannot be
// raised, the ways a user or the system ends a run, and what start-up finds
// around it (a full disk, another run, no display, closed streams, odd files).
#include <fcntl.h>
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstring>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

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
  bool on_display;          // a display is there, and must get no window
  int status;
  const char* out_begins;  // standard output begins with this
  const char* err;
};
void PrintTo(const UsageCase& row, std::ostream* out) { *out << row.name; }

const UsageCase kUsageCases[] = {
    {"no_argument", {}, false, false, 0, kUsage, ""},
    {"three_arguments", {"4", "/etc/tavrix/tavrix.dat", "extra"}, true, false, 0, kUsage, ""},
    // A toolkit option still counts as an argument.
    {"toolkit_option_as_a_third", {"4", "/etc/tavrix/tavrix.dat", "--sync"}, true, true, 0, kUsage, ""},
    // Options are asked of any program; none of them is a count.
    {"help", {"--help"}, false, true, 0, kUsage, ""},
    {"h", {"-h"}, false, true, 0, kUsage, ""},
    {"version", {"--version"}, false, true, 0, "Kivo ", ""},
    {"help_with_driver_files", {"--help", "/etc/tavrix/tavrix.dat"}, true, true, 0, kUsage, ""},
    {"help_after_the_count", {"4", "--help"}, true, true, 0, kUsage, ""},
    // Neither a count nor a settings path: a usage error.
    {"minus_nine", {"-9"}, false, true, 2, kUsage, "[Kivo] unknown option \"-9\"\n"},
    {"toolkit_option_as_the_path",
     {"4", "--display=:0"},
     true,
     true,
     2,
     kUsage,
     "[Kivo] unknown option \"--display=:0\"\n"},
    {"toolkit_option_as_the_count",
     {"--sync", "/etc/tavrix/tavrix.dat"},
     true,
     true,
     2,
     kUsage,
     "[Kivo] unknown option \"--sync\"\n"},
};

class Usage : public KivoTest, public ::testing::WithParamInterface<UsageCase> {};

// Without a display a program that started the toolkit would fail; with one,
// it would show a window.
TEST_P(Usage, AnswersAndTouchesNothing) {
  const UsageCase& c = GetParam();
  const std::string record = recognisable_record();
  if (c.driver_files_exist) {
    ASSERT_TRUE(make_dirs(kTavrixDir, 0775));
    ASSERT_TRUE(write_file(kCalibOk, "old"));
    ASSERT_TRUE(write_file(kCalibStart, "old"));
    ASSERT_TRUE(write_file(kDefaultSettings, record));
  }
  if (c.on_display) {
    ASSERT_NO_FATAL_FAILURE(start_x());
    watch_window_creation(display());
  }

  launch(c.args);
  const Finished done = finish_kivo(Millis(5000));

  ASSERT_TRUE(done.exited) << done.err;
  EXPECT_EQ(done.status, c.status);
  EXPECT_EQ(done.out.substr(0, strlen(c.out_begins)), c.out_begins) << done.out;
  // --help goes on with the options; the usage text alone is the whole of it.
  if (std::string(c.out_begins) == kUsage && std::find(c.args.begin(), c.args.end(), "--help") == c.args.end() &&
      std::find(c.args.begin(), c.args.end(), "-h") == c.args.end()) {
    EXPECT_EQ(done.out, kUsage);
  }
  EXPECT_EQ(done.err, c.err);
  if (c.on_display) {
    EXPECT_EQ(windows_created(display()), 0) << "a window was created";
  }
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

enum class CancelBy { kKey, kDeleteWindow, kDestroyWindow, kDestroyBeforeTick };

struct CancelCase {
  const char* name;
  CancelBy how;
  const char* key;
  const char* said;  // Kivo's one line about the ending, on stderr
};
void PrintTo(const CancelCase& row, std::ostream* out) { *out << row.name; }

const CancelCase kCancelCases[] = {
    {"escape", CancelBy::kKey, "Escape", "[Kivo] Escape pressed: calibration cancelled\n"},
    {"shift_escape", CancelBy::kKey, "shift+Escape", "[Kivo] Escape pressed: calibration cancelled\n"},
    {"window_manager_close", CancelBy::kDeleteWindow, nullptr, "[Kivo] the window was closed: calibration cancelled\n"},
    {"window_destroyed", CancelBy::kDestroyWindow, nullptr, "[Kivo] the window was closed: calibration cancelled\n"},
    // The tick draws on the dead window before Kivo reads the news: the
    // server's errors about it must not end Kivo with CalibStart up.
    {"window_destroyed_before_a_tick", CancelBy::kDestroyBeforeTick, nullptr,
     "[Kivo] the window was closed: calibration cancelled\n"},
};

// Whether the process stands stopped (state T in /proc/PID/stat).
bool stands_stopped(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat").value_or("");
  const size_t name_end = stat.rfind(')');
  return name_end != std::string::npos && stat.compare(name_end, 4, ") T ") == 0;
}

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
      // With no window manager the keyboard would follow the pointer; Kivo holds it.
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
    case CancelBy::kDestroyBeforeTick: {
      // Held still, Kivo wakes with a tick due and the destruction unread.
      ASSERT_EQ(kill(kivo_->pid(), SIGSTOP), 0);
      ASSERT_TRUE(wait_until([&] { return stands_stopped(kivo_->pid()); }, Millis(5000)));
      destroy_window(display(), window);
      XSync(display(), False);
      // Not a margin for a slow machine: the tick falls due once its period
      // (75 ms) has passed, however busy the machine is.
      std::this_thread::sleep_for(Millis(200));
      ASSERT_EQ(kill(kivo_->pid(), SIGCONT), 0);
      break;
    }
  }
  const Finished done = finish_kivo(Millis(5000));

  ASSERT_TRUE(done.exited) << "still running or killed; stderr: " << done.err;
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_NE(done.err.find(c.said), std::string::npos) << done.err;
  EXPECT_FALSE(exists(kCalibStart));
  EXPECT_FALSE(exists(kCalibOk));
  EXPECT_FALSE(exists(kSettingChange));
  EXPECT_EQ(describe_file(kDefaultSettings), describe_record(record));
  EXPECT_EQ(file_mode(kDefaultSettings), 0640);
  EXPECT_EQ(read_file(kCalibData), "1200 340 1\n");
}

INSTANTIATE_TEST_SUITE_P(, Cancel, ::testing::ValuesIn(kCancelCases), RowName());

// ---- start-up on a full disk, beside another run, without a display -----------

class Session : public KivoTest {};

// Flags carry nothing but their presence: on a full driver directory they are
// created empty, and the run goes on and stores its record elsewhere.
TEST_F(Session, GoesOnWithEmptyFlagsOnAFullDriverDirectory) {
  const std::string settings = "/etc/kivo-e2e/touch.dat";
  const std::string before = recognisable_record();
  ASSERT_TRUE(write_file(settings, before, 0644));
  std::string why;
  ASSERT_TRUE(system_->mount_tmpfs(kTavrixDir, 16 * 4096, false, &why)) << why;
  // The sample file keeps its one page: the driver's rewrite frees it first.
  ASSERT_TRUE(write_driver_sample(1, 1, 1));
  {
    const std::string filler = std::string(kTavrixDir) + "/filler";
    const std::string page(4096, '#');
    int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < 64 && write(fd, page.data(), page.size()) > 0; ++i) {
    }
    close(fd);
  }
  ASSERT_FALSE(write_file(std::string(kTavrixDir) + "/probe", "OK")) << "the directory is not full";
  remove_tree(std::string(kTavrixDir) + "/probe");
  ASSERT_NO_FATAL_FAILURE(start_x());

  launch({"4", settings});
  const std::vector<Point> targets = shown_targets(4);
  ASSERT_TRUE(wait_first_frame(targets[0])) << "no window on a full driver directory";
  EXPECT_EQ(read_file(kCalibStart), "") << "start-up raises an empty CalibStart";
  const std::vector<Sample> samples = distinct_samples(4, 1);
  ASSERT_NO_FATAL_FAILURE(touch_all(targets, samples));
  const Finished done = finish_kivo();

  ASSERT_TRUE(done.exited) << "stdout:\n" << done.out << "stderr:\n" << done.err;
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_EQ(done.out.find("failed"), std::string::npos) << "stdout:\n" << done.out;
  EXPECT_EQ(describe_file(settings), describe_record(calibrated_record(before, 4, samples)));
  EXPECT_TRUE(exists(kCalibStart));
  for (const char* flag : {kCalibOk, kSettingChange}) {
    EXPECT_TRUE(exists(flag)) << flag << " was not raised on the full disk";
    EXPECT_EQ(file_mode(flag), 0666) << flag;
  }
}

// A second Kivo while one runs: it says so, touches nothing, and the first
// goes on to store its calibration.
TEST_F(Session, ASecondInstanceLeavesTheFirstOneAlone) {
  const std::string before = recognisable_record();
  ASSERT_NO_FATAL_FAILURE(store_default_settings(before));
  ASSERT_NO_FATAL_FAILURE(start_x());
  launch({"4"});
  const std::vector<Point> targets = shown_targets(4);
  ASSERT_TRUE(wait_first_frame(targets[0]));
  const std::string calib_start = file_state(kCalibStart);
  const std::string settings = file_state(kDefaultSettings);
  const std::vector<std::string> names = names_in(kTavrixDir);
  watch_window_creation(display());

  Child second({kKivo, "4"}, {{"DISPLAY", display_name()}, {"NO_AT_BRIDGE", "1"}},
               scratch() + "/second-kivo");
  const Finished refused = second.finish(Millis(10000));

  ASSERT_TRUE(refused.exited) << "stderr:\n" << refused.err;
  EXPECT_EQ(refused.status, 255);
  EXPECT_EQ(refused.out, "[Kivo] another calibration is running\n");
  EXPECT_EQ(windows_created(display()), 0) << "the second instance made a window";
  EXPECT_EQ(file_state(kCalibStart), calib_start) << "the first one's CalibStart was replaced";
  EXPECT_EQ(file_state(kDefaultSettings), settings);
  EXPECT_EQ(names_in(kTavrixDir), names);

  const std::vector<Sample> samples = distinct_samples(4, 1);
  ASSERT_NO_FATAL_FAILURE(touch_all(targets, samples));
  const Finished done = finish_kivo();
  ASSERT_TRUE(done.exited) << done.err;
  EXPECT_EQ(done.status, 0) << done.err;
  expect_committed(kDefaultSettings, calibrated_record(before, 4, samples), 0644);
}

// ---- locks that a user without write access can take ---------------------------

// A process of kNobody that takes every lock it can get on the driver
// directory and what it may open in it (flock, and open-file and process read
// locks), writes one line per path it opened, and holds them until killed.
pid_t lock_everything_as_an_outsider(const std::vector<std::string>& paths, std::string* taken) {
  int report[2];
  if (pipe(report) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(report[0]);
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(3);
    std::string lines;
    for (const std::string& path : paths) {
      const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
      if (fd < 0) continue;
      struct flock read_lock {};
      read_lock.l_type = F_RDLCK;
      read_lock.l_whence = SEEK_SET;
      lines += path + ":";
      if (flock(fd, LOCK_EX | LOCK_NB) == 0) lines += " flock";
      if (fcntl(fd, F_OFD_SETLK, &read_lock) == 0) lines += " ofd-read";
      if (fcntl(fd, F_SETLK, &read_lock) == 0) lines += " posix-read";
      lines += "\n";
    }
    if (write(report[1], lines.data(), lines.size()) < 0) _exit(4);
    close(report[1]);
    pause();
    _exit(0);
  }
  close(report[1]);
  char chunk[512];
  for (ssize_t n; (n = read(report[0], chunk, sizeof chunk)) > 0;) taken->append(chunk, static_cast<size_t>(n));
  close(report[0]);
  return pid;
}

struct OutsiderLockCase {
  const char* name;
  mode_t directory_mode;
  int lock_file_mode;  // what Kivo gives the run lock file there
};
void PrintTo(const OutsiderLockCase& row, std::ostream* out) { *out << row.name; }

const OutsiderLockCase kOutsiderLocks[] = {
    {"driver_directory_0755", 0755, 0600},
    {"driver_directory_0775", 0775, 0660},
};

class OutsiderLock : public KivoTest, public ::testing::WithParamInterface<OutsiderLockCase> {};

// A user who cannot write the driver directory holds every lock on what
// they can open there; Kivo still calibrates, and a second Kivo is still
// turned away by the first one's lock.
TEST_P(OutsiderLock, BlocksNoCalibrationAndASecondKivoIsStillRefused) {
  const OutsiderLockCase& c = GetParam();
  const std::string before = recognisable_record();
  ASSERT_NO_FATAL_FAILURE(store_default_settings(before));
  ASSERT_EQ(chmod(kTavrixDir, c.directory_mode), 0);
  ASSERT_TRUE(write_driver_sample(1, 1, 1));
  // A run that ends at once (no display) leaves the run lock file behind.
  launch({"4"}, {{"DISPLAY", ":4242"}});
  ASSERT_EQ(finish_kivo().status, 1);
  const std::string lock_file = std::string(kTavrixDir) + "/kivo.lock";
  ASSERT_TRUE(exists(lock_file));
  EXPECT_EQ(file_mode(lock_file), c.lock_file_mode);

  std::string taken;
  const pid_t outsider = lock_everything_as_an_outsider(
      {kTavrixDir, lock_file, kDefaultSettings, kCalibData, kCalibStart}, &taken);
  ASSERT_GT(outsider, 0);
  struct KillAtEnd {
    pid_t pid;
    ~KillAtEnd() {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  } kill_at_end{outsider};
  EXPECT_NE(taken.find(std::string(kTavrixDir) + ": flock"), std::string::npos) << taken;
  EXPECT_NE(taken.find(std::string(kDefaultSettings) + ": flock ofd-read posix-read"), std::string::npos) << taken;
  EXPECT_EQ(taken.find(lock_file), std::string::npos) << "an outsider opened the run lock file:\n" << taken;

  ASSERT_NO_FATAL_FAILURE(start_x());
  launch({"4"});
  const std::vector<Point> targets = shown_targets(4);
  ASSERT_TRUE(wait_first_frame(targets[0])) << "an outsider's lock kept Kivo from starting: "
                                            << kivo_->finish(Millis(0)).out;
  Child second({kKivo, "4"}, {{"DISPLAY", display_name()}, {"NO_AT_BRIDGE", "1"}}, scratch() + "/second-kivo");
  const Finished refused = second.finish(Millis(10000));
  ASSERT_TRUE(refused.exited) << refused.err;
  EXPECT_EQ(refused.status, 255);
  EXPECT_EQ(refused.out, "[Kivo] another calibration is running\n");

  const std::vector<Sample> samples = distinct_samples(4, 1);
  ASSERT_NO_FATAL_FAILURE(touch_all(targets, samples));
  const Finished done = finish_kivo();
  ASSERT_TRUE(done.exited) << done.err;
  EXPECT_EQ(done.status, 0) << done.out << done.err;
  expect_committed(kDefaultSettings, calibrated_record(before, 4, samples), 0644);
}

INSTANTIATE_TEST_SUITE_P(, OutsiderLock, ::testing::ValuesIn(kOutsiderLocks), RowName());

// ---- Kivo run by a user who may not write the driver directory -------------------

enum class Leftover { kFlags, kFlagsAndRootsLock, kNoDirectory };

struct NotRootCase {
  const char* name;
  Leftover leftover;
  const char* out;
  const char* err;
};
void PrintTo(const NotRootCase& row, std::ostream* out) { *out << row.name; }

const NotRootCase kNotRoot[] = {
    {"old_flags_writable_by_all", Leftover::kFlags,
     "[Kivo] create /etc/tavrix/CalibStart failed!\n[Kivo] uid 65534 may not write /etc/tavrix: run Kivo as root\n",
     ""},
    {"old_flags_and_roots_run_lock", Leftover::kFlagsAndRootsLock, "",
     "[Kivo] cannot take the run lock /etc/tavrix/kivo.lock: Permission denied\n"
     "[Kivo] uid 65534 may not write /etc/tavrix: run Kivo as root\n"},
    {"no_driver_directory", Leftover::kNoDirectory,
     "[Kivo] create /etc/tavrix/CalibStart failed!\n[Kivo] uid 65534 may not write /etc: run Kivo as root\n", ""},
};

class NotRoot : public KivoTest, public ::testing::WithParamInterface<NotRootCase> {};

// Without the run lock no flag is touched, not even a CalibStart of mode 0666
// that this user could write, and the person is told to run Kivo as root.
TEST_P(NotRoot, TouchesNoFlagAndSaysToRunAsRoot) {
  const NotRootCase& c = GetParam();
  if (c.leftover != Leftover::kNoDirectory) {
    ASSERT_NO_FATAL_FAILURE(store_default_settings(recognisable_record()));
    ASSERT_EQ(chmod(kTavrixDir, 0755), 0);
    ASSERT_TRUE(write_file(kCalibStart, "left by a killed run", 0666));
    ASSERT_TRUE(write_file(kCalibOk, "left too", 0666));
  }
  if (c.leftover == Leftover::kFlagsAndRootsLock) {
    ASSERT_TRUE(write_file(std::string(kTavrixDir) + "/kivo.lock", "", 0600));
  }
  const std::string before = states_in(kTavrixDir);
  const std::string calib_start = file_state(kCalibStart);

  launch_under({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"}, {"4"}, {{"DISPLAY", ":4242"}});
  const Finished done = finish_kivo(Millis(10000));

  ASSERT_TRUE(done.exited) << "stdout:\n" << done.out << "stderr:\n" << done.err;
  EXPECT_EQ(done.status, 255);
  EXPECT_EQ(done.out, c.out);
  EXPECT_EQ(done.err, c.err);
  EXPECT_EQ(file_state(kCalibStart), calib_start) << "CalibStart was touched without the lock";
  EXPECT_EQ(states_in(kTavrixDir), before);
}

INSTANTIATE_TEST_SUITE_P(, NotRoot, ::testing::ValuesIn(kNotRoot), RowName());

TEST_F(Session, WithoutADisplayClearsCalibStart) {
  const std::string display = ":4242";
  ASSERT_FALSE(exists("/tmp/.X11-unix/X4242")) << "a server runs on " << display;
  const std::string record = recognisable_record();
  ASSERT_TRUE(make_dirs(kTavrixDir, 0775));
  ASSERT_TRUE(write_file(kDefaultSettings, record, 0640));
  const std::string settings = file_state(kDefaultSettings);

  launch({"4"}, {{"DISPLAY", display}});
  const Finished done = finish_kivo(Millis(10000));

  ASSERT_TRUE(done.exited) << "stderr:\n" << done.err;
  EXPECT_EQ(done.status, 1);
  EXPECT_NE(done.err.find("cannot open display"), std::string::npos) << "stderr:\n" << done.err;
  EXPECT_FALSE(exists(kCalibStart)) << "the driver is left in calibration mode";
  EXPECT_FALSE(exists(kCalibOk));
  EXPECT_FALSE(exists(kSettingChange));
  EXPECT_EQ(file_state(kDefaultSettings), settings);
}

// ---- signals that end the run ----------------------------------------------------

struct StopSignalCase {
  const char* name;
  int signal;
};
void PrintTo(const StopSignalCase& row, std::ostream* out) { *out << row.name; }

// Every signal whose default would end Kivo and that whoever started it can
// send (a terminal's interrupt and quit keys) or cause (a closed pipe, a timer or a limit
// carried over exec).
const StopSignalCase kStopSignals[] = {
    {"sigterm", SIGTERM}, {"sigint", SIGINT},   {"sighup", SIGHUP},   {"sigquit", SIGQUIT},
    {"sigusr1", SIGUSR1}, {"sigusr2", SIGUSR2}, {"sigalrm", SIGALRM}, {"sigvtalrm", SIGVTALRM},
    {"sigprof", SIGPROF}, {"sigxcpu", SIGXCPU}, {"sigxfsz", SIGXFSZ}, {"sigpipe", SIGPIPE},
};

class StopSignal : public KivoTest, public ::testing::WithParamInterface<StopSignalCase> {};

TEST_P(StopSignal, IsACancelWithTheSignalsStatus) {
  const StopSignalCase& c = GetParam();
  const std::string record = recognisable_record();
  ASSERT_TRUE(make_dirs(kTavrixDir, 0775));
  ASSERT_TRUE(write_file(kDefaultSettings, record, 0640));
  const std::string settings = file_state(kDefaultSettings);
  ASSERT_NO_FATAL_FAILURE(start_x());

  launch({"9"});
  const std::vector<Point> targets = shown_targets(9);
  ASSERT_TRUE(wait_first_frame(targets[0]));
  ASSERT_NO_FATAL_FAILURE(touch(targets[0], Sample{1200, 340, 1}));
  // A CalibOK that turned up during the run goes with the cancel too.
  ASSERT_TRUE(write_file(kCalibOk, "OK", 0666));
  ASSERT_EQ(kill(kivo_->pid(), c.signal), 0);
  const Finished done = finish_kivo(Millis(5000));

  ASSERT_TRUE(done.exited) << "still running or ended by signal " << done.signal << "; stderr:\n"
                           << done.err;
  EXPECT_EQ(done.status, 128 + c.signal);
  EXPECT_NE(done.err.find("[Kivo] stopped by signal " + std::to_string(c.signal) + " (" + strsignal(c.signal) +
                          "): calibration cancelled\n"),
            std::string::npos)
      << done.err;
  EXPECT_FALSE(exists(kCalibStart)) << "the driver is left in calibration mode";
  EXPECT_FALSE(exists(kCalibOk));
  EXPECT_FALSE(exists(kSettingChange));
  EXPECT_EQ(file_state(kDefaultSettings), settings);
}

INSTANTIATE_TEST_SUITE_P(, StopSignal, ::testing::ValuesIn(kStopSignals), RowName());

// A hung X server holds Kivo inside the toolkit's start-up, before any main
// loop: a stop signal still ends the run and takes CalibStart down.
TEST_P(StopSignal, EndsAStartUpHeldByAStoppedXServer) {
  const StopSignalCase& c = GetParam();
  const std::string record = recognisable_record();
  ASSERT_NO_FATAL_FAILURE(store_default_settings(record));
  const std::string settings = file_state(kDefaultSettings);
  ASSERT_NO_FATAL_FAILURE(start_x());
  const pid_t server = x_->server_pid();
  ASSERT_EQ(kill(server, SIGSTOP), 0);
  struct ContinueAtEnd {
    pid_t pid;
    ~ContinueAtEnd() { kill(pid, SIGCONT); }
  } continue_at_end{server};

  launch({"4"});
  ASSERT_TRUE(wait_until([] { return exists(kCalibStart); }, Millis(5000)));
  ASSERT_TRUE(wait_until([&] { return blocked_in_poll(kivo_->pid(), 1); }, Millis(5000)))
      << "Kivo never waited for the server's answer";
  ASSERT_TRUE(kivo_->running());
  ASSERT_EQ(kill(kivo_->pid(), c.signal), 0);
  const Finished done = finish_kivo(Millis(5000));

  ASSERT_TRUE(done.exited) << "still running or ended by signal " << done.signal << "; stderr:\n" << done.err;
  EXPECT_EQ(done.status, 128 + c.signal);
  EXPECT_NE(done.err.find("[Kivo] stopped by signal " + std::to_string(c.signal) + " (" + strsignal(c.signal) +
                          "): calibration cancelled\n"),
            std::string::npos)
      << done.err;
  EXPECT_FALSE(exists(kCalibStart)) << "the driver is left in calibration mode";
  EXPECT_FALSE(exists(kCalibOk));
  EXPECT_EQ(file_state(kDefaultSettings), settings);
}

// ---- standard streams closed by whoever started Kivo -----------------------------

struct ClosedStreamCase {
  const char* name;
  int fd;
  const char* redirection;
};
void PrintTo(const ClosedStreamCase& row, std::ostream* out) { *out << row.name; }

const ClosedStreamCase kClosedStreams[] = {
    {"stdout_closed", 1, ">&-"},
    {"stderr_closed", 2, "2>&-"},
};

class ClosedStream : public KivoTest, public ::testing::WithParamInterface<ClosedStreamCase> {};

// A stream closed by whoever started Kivo must not become the X connection,
// or the first message of the run would be written into it.
TEST_P(ClosedStream, StillEndsAndStores) {
  const ClosedStreamCase& c = GetParam();
  const std::string before = recognisable_record();
  ASSERT_NO_FATAL_FAILURE(store_default_settings(before));
  ASSERT_NO_FATAL_FAILURE(start_x());

  launch_under({"/bin/sh", "-c", std::string("exec \"$0\" \"$@\" ") + c.redirection}, {"4"});
  const std::vector<Point> targets = shown_targets(4);
  std::vector<Sample> samples = distinct_samples(4, 3);
  ASSERT_TRUE(wait_first_frame(targets[0]));
  const std::string stream =
      "/proc/" + std::to_string(kivo_->pid()) + "/fd/" + std::to_string(c.fd);
  std::error_code error;
  const std::string stream_is = std::filesystem::read_symlink(stream, error);
  EXPECT_FALSE(stream_is.rfind("socket:", 0) == 0) << "descriptor " << c.fd << " is " << stream_is;
  EXPECT_EQ(stream_is, "/dev/null") << "descriptor " << c.fd << " went to something Kivo opened later";
  // No aux code in the first sample: the reader says so on stdout mid-run.
  ASSERT_TRUE(write_file(kCalibData,
                         std::to_string(samples[0].x) + " " + std::to_string(samples[0].y) + "\n"));
  ASSERT_TRUE(click(display_name(), targets[0].x, targets[0].y));
  for (size_t k = 1; k < targets.size(); ++k) {
    ASSERT_TRUE(wait_resting(targets[k])) << "the mark never came to rest at target " << k;
    ASSERT_TRUE(kivo_->running()) << "Kivo ended before target " << k;
    ASSERT_NO_FATAL_FAILURE(touch(targets[k], samples[k]));
  }
  const Finished done = finish_kivo();

  ASSERT_TRUE(done.exited) << "still running or killed; stderr:\n" << done.err;
  EXPECT_EQ(done.status, 0) << done.err;
  expect_committed(kDefaultSettings, calibrated_record(before, 4, samples), 0644);
}

INSTANTIATE_TEST_SUITE_P(, ClosedStream, ::testing::ValuesIn(kClosedStreams), RowName());

// ---- an X configuration file that is no regular file -----------------------------

enum class OddFile { kFifo, kLinkToDevZero };

struct XorgConfCase {
  const char* name;
  OddFile file;
};
void PrintTo(const XorgConfCase& row, std::ostream* out) { *out << row.name; }

const XorgConfCase kXorgConfs[] = {
    {"fifo", OddFile::kFifo},
    {"link_to_dev_zero", OddFile::kLinkToDevZero},
};

class XorgConf : public KivoTest, public ::testing::WithParamInterface<XorgConfCase> {};

TEST_P(XorgConf, IsPassedOverAndTheWindowComesUpOnTime) {
  const XorgConfCase& c = GetParam();
  const char kXorgConf[] = "/etc/X11/xorg.conf";
  ASSERT_TRUE(make_dirs("/etc/X11"));
  remove_tree(kXorgConf);
  if (c.file == OddFile::kFifo) {
    ASSERT_EQ(mkfifo(kXorgConf, 0644), 0);
  } else {
    ASSERT_EQ(symlink("/dev/zero", kXorgConf), 0);
  }
  ASSERT_NO_FATAL_FAILURE(start_x());

  const auto started = std::chrono::steady_clock::now();
  launch({"4"});
  ASSERT_TRUE(wait_first_frame(shown_targets(4)[0])) << "no window within 15 s";
  const auto took = std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now() - started);
  EXPECT_LT(took.count(), 5000) << "the first frame took " << took.count() << " ms";

  ASSERT_TRUE(
      run_tool({"xdotool", "mousemove", "512", "384"}, display_name(), scratch() + "/xdotool")
          .exited);
  ASSERT_TRUE(press_key(display_name(), "Escape"));
  const Finished done = finish_kivo(Millis(5000));
  ASSERT_TRUE(done.exited) << "stderr:\n" << done.err;
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_FALSE(exists(kCalibStart));
}

INSTANTIATE_TEST_SUITE_P(, XorgConf, ::testing::ValuesIn(kXorgConfs), RowName());

}  // namespace
}  // namespace e2e
