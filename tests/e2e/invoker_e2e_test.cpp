// Kivo as root on someone else's behalf (pkexec, sudo): what that person may
// choose through the arguments, the environment, signals, limits and the
// umask, and what a writer of the driver directory can do to the run lock.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "kivo_fixture.h"
#include "xsettings_manager.h"

namespace e2e {
namespace {

constexpr char kVerify[] = KIVO_VERIFY_PROGRAM;
constexpr char kProbeModule[] = PROBE_MODULE;
// Where the probe module's constructor leaves its mark.
constexpr char kModuleMarker[] = "/etc/kivo-e2e/module-ran";

const char kUsageLines[] =
    "[Kivo] Kivo [4|9|16|25] <config_file>\n"
    "[Kivo]   ex: Kivo 4\n"
    "[Kivo]   ex: Kivo 4 /etc/tavrix/tavrix.dat\n";

long long millis_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// ---- toolkit options ----------------------------------------------------------

struct ToolkitOptionCase {
  const char* name;
  std::vector<std::string> args;  // "MODULE" stands for the probe module's option
  int status;
  const char* err;
};
void PrintTo(const ToolkitOptionCase& row, std::ostream* out) { *out << row.name; }

const ToolkitOptionCase kToolkitOptions[] = {
    {"after_the_count", {"9", "MODULE"}, 2, "[Kivo] unknown option \"--gtk-module=" PROBE_MODULE "\"\n"},
    {"before_the_count", {"MODULE", "9"}, 2, "[Kivo] unknown option \"--gtk-module=" PROBE_MODULE "\"\n"},
    // Still counted as an argument: three of them give the usage text.
    {"as_a_third_argument", {"4", "/etc/tavrix/tavrix.dat", "MODULE"}, 0, ""},
};

class ToolkitOption : public KivoTest, public ::testing::WithParamInterface<ToolkitOptionCase> {};

// `pkexec Kivo 9 --gtk-module=~/evil.so` must not run the user's code as root.
TEST_P(ToolkitOption, LoadsNoModuleAndTouchesNothing) {
  const ToolkitOptionCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(start_x());
  // The module does run where a toolkit is given the option: kivo-verify,
  // which runs as its user, takes toolkit options.
  {
    Child verify({kVerify, std::string("--gtk-module=") + kProbeModule, "--timeout", "1"},
                 {{"DISPLAY", display_name()}, {"NO_AT_BRIDGE", "1"}, {"KIVO_PROBE_MARKER", kModuleMarker}},
                 scratch() + "/verify");
    ASSERT_TRUE(wait_until([] { return exists(kModuleMarker); }, Millis(10000))) << "the probe module never ran";
    verify.stop();
    ASSERT_EQ(unlink(kModuleMarker), 0);
  }
  const std::string record = recognisable_record();
  ASSERT_NO_FATAL_FAILURE(store_default_settings(record));
  const std::string settings = file_state(kDefaultSettings);
  watch_window_creation(display());

  std::vector<std::string> args;
  for (const std::string& arg : c.args)
    args.push_back(arg == "MODULE" ? std::string("--gtk-module=") + kProbeModule : arg);
  launch(args, {{"PKEXEC_UID", "1000"}, {"KIVO_PROBE_MARKER", kModuleMarker}});
  const Finished done = finish_kivo(Millis(5000));

  ASSERT_TRUE(done.exited) << done.err;
  EXPECT_EQ(done.status, c.status);
  EXPECT_EQ(done.out, kUsageLines);
  EXPECT_EQ(done.err, c.err);
  EXPECT_FALSE(exists(kModuleMarker)) << "the module's constructor ran inside Kivo";
  EXPECT_EQ(windows_created(display()), 0);
  EXPECT_FALSE(exists(kCalibStart));
  EXPECT_EQ(file_state(kDefaultSettings), settings);
}

INSTANTIATE_TEST_SUITE_P(, ToolkitOption, ::testing::ValuesIn(kToolkitOptions), RowName());

// ---- what the toolkit takes from the display and the environment ------------------

// The invoker's own files, where the rows plant them.
#define PLANTED "/etc/kivo-e2e/planted"

struct ToolkitSourceCase {
  const char* name;
  // The display's settings, as the invoker's settings manager publishes them.
  std::map<std::string, std::string> settings;
  // Variables a sudoers rule with SETENV, or a wrapper, passes on to root.
  std::map<std::string, std::string> env;
  // Files the invoker planted: "RC" stands for an rc file whose engine is the
  // probe module, "MODULE" for a copy of the module.
  std::map<std::string, std::string> files;
  // The module's setting published again, under another spelling, mid-run.
  bool setting_changed_later = false;
};
void PrintTo(const ToolkitSourceCase& row, std::ostream* out) { *out << row.name; }

// From the system's theme directory, "../" reaches any directory.
#define UP_TO_ROOT "../../../../../../.."

const ToolkitSourceCase kToolkitSources[] = {
    {"modules_setting", {{"Gtk/Modules", PROBE_MODULE}}, {}, {}, true},
    {"theme_setting", {{"Net/ThemeName", UP_TO_ROOT PLANTED "/theme"}}, {}, {{PLANTED "/theme/gtk-2.0/gtkrc", "RC"}}},
    {"key_theme_setting",
     {{"Gtk/KeyThemeName", UP_TO_ROOT PLANTED "/theme"}},
     {},
     {{PLANTED "/theme/gtk-2.0-key/gtkrc", "RC"}}},
    {"GTK_MODULES", {}, {{"GTK_MODULES", PROBE_MODULE}}, {}},
    {"GTK2_MODULES", {}, {{"GTK2_MODULES", PROBE_MODULE}}, {}},
    {"GTK_PATH",
     {},
     {{"GTK_PATH", PLANTED "/path"}, {"GTK_MODULES", "kivoprobe"}},
     {{PLANTED "/path/modules/libkivoprobe.so", "MODULE"}}},
    {"GTK2_RC_FILES", {}, {{"GTK2_RC_FILES", PLANTED "/gtkrc"}}, {{PLANTED "/gtkrc", "RC"}}},
    {"GTK_DATA_PREFIX",
     {},
     {{"GTK_DATA_PREFIX", PLANTED "/prefix"}},
     {{PLANTED "/prefix/share/themes/Raleigh/gtk-2.0/gtkrc", "RC"}}},
    {"HOME", {}, {{"HOME", PLANTED "/home"}}, {{PLANTED "/home/.gtkrc-2.0", "RC"}}},
};

class ToolkitSource : public KivoTest, public ::testing::WithParamInterface<ToolkitSourceCase> {
 protected:
  void plant_files(const ToolkitSourceCase& c) {
    const std::string module = read_file(kProbeModule).value_or("");
    ASSERT_FALSE(module.empty());
    const std::string rc =
        "style \"probe\" { engine \"" + std::string(kProbeModule) + "\" {} }\nclass \"*\" style \"probe\"\n";
    for (const auto& [path, what] : c.files) {
      ASSERT_TRUE(make_dirs(path.substr(0, path.rfind('/'))));
      ASSERT_TRUE(write_file(path, what == "MODULE" ? module : rc, what == "MODULE" ? 0755 : 0644));
    }
  }
};

// Root's Kivo on the invoker's display: nothing the invoker publishes there,
// or leaves in the environment, may make the toolkit load their code.
TEST_P(ToolkitSource, LoadsNoModuleAndRunsAsEver) {
  const ToolkitSourceCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(plant_files(c));
  ASSERT_NO_FATAL_FAILURE(start_x());
  std::unique_ptr<XSettingsManager> manager;
  if (!c.settings.empty()) {
    std::string why;
    manager = XSettingsManager::start(display_name(), 0, &why);
    ASSERT_TRUE(manager) << why;
    manager->publish(c.settings);
  }
  std::map<std::string, std::string> env = c.env;
  env["KIVO_PROBE_MARKER"] = kModuleMarker;
  // A GTK program of the invoker's own does load the module.
  {
    std::map<std::string, std::string> verify_env = env;
    verify_env["DISPLAY"] = display_name();
    verify_env["NO_AT_BRIDGE"] = "1";
    Child verify({kVerify, "--timeout", "1"}, verify_env, scratch() + "/verify");
    ASSERT_TRUE(wait_until([] { return exists(kModuleMarker); }, Millis(10000))) << "the probe module never ran";
    verify.stop();
    ASSERT_EQ(unlink(kModuleMarker), 0);
  }
  ASSERT_NO_FATAL_FAILURE(store_default_settings(recognisable_record()));

  env["PKEXEC_UID"] = "1000";
  launch({"9"}, env);
  const std::vector<Point> targets = shown_targets(9);
  ASSERT_TRUE(wait_first_frame(targets[0])) << "the first target never showed";
  EXPECT_EQ(read_file(kCalibStart), "OK");
  if (c.setting_changed_later) {
    std::map<std::string, std::string> changed = c.settings;
    const std::string path = kProbeModule;
    changed["Gtk/Modules"] = path.substr(0, path.rfind('/')) + "/." + path.substr(path.rfind('/'));
    manager->publish(changed);
    // Kivo takes the change before the touch that follows it, and the mark
    // moving on shows it has taken the touch.
    ASSERT_TRUE(wait_resting(targets[0]));
    ASSERT_NO_FATAL_FAILURE(touch(targets[0], distinct_samples(9, 0)[0]));
    ASSERT_TRUE(wait_resting(targets[1])) << "the mark never moved on to the second target";
  }
  EXPECT_FALSE(exists(kModuleMarker)) << "the module's constructor ran inside Kivo";
  ASSERT_EQ(kill(kivo_->pid(), SIGTERM), 0);
  const Finished done = finish_kivo(Millis(5000));
  ASSERT_TRUE(done.exited) << done.err;
  EXPECT_EQ(done.status, 128 + SIGTERM);
  EXPECT_FALSE(exists(kCalibStart));
  EXPECT_FALSE(exists(kModuleMarker)) << "the module's constructor ran inside Kivo";
}

INSTANTIATE_TEST_SUITE_P(, ToolkitSource, ::testing::ValuesIn(kToolkitSources), RowName());

// ---- a settings path chosen by another user ----------------------------------------

struct ForeignPathCase {
  const char* name;
  const char* variable;
  const char* path;
};
void PrintTo(const ForeignPathCase& row, std::ostream* out) { *out << row.name; }

constexpr char kRootFile[] = "/etc/kivo-e2e/root-file";

const ForeignPathCase kForeignPaths[] = {
    {"pkexec_a_root_file", "PKEXEC_UID", kRootFile},
    {"sudo_a_root_file", "SUDO_UID", kRootFile},
    {"pkexec_a_way_out_of_the_directory", "PKEXEC_UID", "/etc/tavrix/../kivo-e2e/root-file"},
};

class ForeignPath : public KivoTest, public ::testing::WithParamInterface<ForeignPathCase> {};

// `pkexec Kivo 4 /etc/some-root-file` and four touches made a root file a record.
TEST_P(ForeignPath, IsRefusedBeforeAnythingIsTouched) {
  const ForeignPathCase& c = GetParam();
  ASSERT_TRUE(write_file(kRootFile, "root's own content\n", 0600));
  const std::string before = file_state(kRootFile);
  ASSERT_NO_FATAL_FAILURE(start_x());
  watch_window_creation(display());

  launch({"4", c.path}, {{c.variable, "1000"}});
  const Finished done = finish_kivo(Millis(5000));

  ASSERT_TRUE(done.exited) << done.err;
  EXPECT_EQ(done.status, 1);
  EXPECT_EQ(done.out, "");
  EXPECT_EQ(done.err, std::string("[Kivo] calibrating for uid 1000: the settings file must be in /etc/tavrix, not ") +
                          c.path + "\n");
  EXPECT_EQ(file_state(kRootFile), before);
  EXPECT_FALSE(exists(kTavrixDir)) << "the driver directory was touched";
  EXPECT_EQ(windows_created(display()), 0);
}

INSTANTIATE_TEST_SUITE_P(, ForeignPath, ::testing::ValuesIn(kForeignPaths), RowName());

// ---- a file-size limit -------------------------------------------------------------

struct FileSizeLimitCase {
  const char* name;
  const char* limit;  // prlimit's --fsize=SOFT:HARD
  bool runs;
};
void PrintTo(const FileSizeLimitCase& row, std::ostream* out) { *out << row.name; }

const FileSizeLimitCase kFileSizeLimits[] = {
    // `ulimit -f 0` lowers the soft limit alone: Kivo raises it again.
    {"soft_zero", "--fsize=0:unlimited", true},
    // Nothing can be written: CalibStart fails as on a read-only directory.
    {"hard_zero", "--fsize=0", false},
};

class FileSizeLimit : public KivoTest, public ::testing::WithParamInterface<FileSizeLimitCase> {};

TEST_P(FileSizeLimit, EitherRunsOrFailsAtCalibStartLeavingNothing) {
  const FileSizeLimitCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(store_default_settings(recognisable_record()));
  const std::string settings = file_state(kDefaultSettings);
  ASSERT_NO_FATAL_FAILURE(start_x());

  if (c.runs) {
    launch_under({"prlimit", c.limit}, {"9"});
    ASSERT_TRUE(wait_first_frame(shown_targets(9)[0]));
    EXPECT_EQ(read_file(kCalibStart), "OK");
    ASSERT_EQ(kill(kivo_->pid(), SIGTERM), 0);
    const Finished done = finish_kivo(Millis(5000));
    ASSERT_TRUE(done.exited) << done.err;
    EXPECT_EQ(done.status, 128 + SIGTERM);
  } else {
    // Kivo's own output goes through a pipe: into a file the limit would stop it too.
    launch_under({"bash", "-c", "set -o pipefail; prlimit " + std::string(c.limit) + " \"$0\" \"$@\" | cat"}, {"9"});
    const Finished done = finish_kivo(Millis(10000));
    ASSERT_TRUE(done.exited) << "ended by signal " << done.signal << "; stderr:\n" << done.err;
    EXPECT_EQ(done.status, 255);
    EXPECT_EQ(done.out, "[Kivo] create /etc/tavrix/CalibStart failed!\n");
  }
  EXPECT_FALSE(exists(kCalibStart)) << "a CalibStart was left behind";
  EXPECT_FALSE(exists(kCalibOk));
  EXPECT_EQ(file_state(kDefaultSettings), settings);
}

INSTANTIATE_TEST_SUITE_P(, FileSizeLimit, ::testing::ValuesIn(kFileSizeLimits), RowName());

// ---- the run lock under a run ---------------------------------------------------

struct LockTakenAwayCase {
  const char* name;
  bool put_another_file;  // a file of the writer's own takes the removed one's place
};
void PrintTo(const LockTakenAwayCase& row, std::ostream* out) { *out << row.name; }

const LockTakenAwayCase kLocksTakenAway[] = {
    {"removed", false},
    {"replaced", true},
};

class LockTakenAway : public KivoTest, public ::testing::WithParamInterface<LockTakenAwayCase> {};

// Whoever may write /etc/tavrix can remove kivo.lock while a run holds it; a
// second Kivo must still find the first one.
TEST_P(LockTakenAway, StillKeepsASecondRunOut) {
  const LockTakenAwayCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(store_default_settings(recognisable_record()));
  ASSERT_NO_FATAL_FAILURE(start_x());
  launch({"4"});
  ASSERT_TRUE(wait_first_frame(shown_targets(4)[0]));
  const std::string lock_file = std::string(kTavrixDir) + "/kivo.lock";
  ASSERT_EQ(unlink(lock_file.c_str()), 0);
  if (c.put_another_file) {
    ASSERT_TRUE(write_file(lock_file, "", 0666));
    ASSERT_EQ(chown(lock_file.c_str(), kNobody, kNobody), 0);
  }

  Child second({kKivo, "4"}, {{"DISPLAY", display_name()}, {"NO_AT_BRIDGE", "1"}}, scratch() + "/second-kivo");
  const Finished refused = second.finish(Millis(10000));

  ASSERT_TRUE(refused.exited) << refused.err;
  EXPECT_EQ(refused.status, 255);
  EXPECT_EQ(refused.out, "[Kivo] another calibration is running\n");
  EXPECT_EQ(read_file(kCalibStart), "OK") << "the second run touched the first one's flag";
  EXPECT_TRUE(kivo_->running());
}

// Whether the process is stopped by its tracer at a system call on a
// descriptor of `path` (its first argument), as strace's delay holds it.
bool held_at_a_call_on(pid_t pid, const std::string& path) {
  const std::string proc = "/proc/" + std::to_string(pid);
  if (read_file(proc + "/status").value_or("").find("\nState:\tt (tracing stop)") == std::string::npos) return false;
  std::istringstream call(read_file(proc + "/syscall").value_or(""));
  long number = -1;
  std::string first;
  if (!(call >> number >> first) || number < 0) return false;
  char target[256] = {};
  const std::string fd = proc + "/fd/" + std::to_string(std::stol(first, nullptr, 16));
  return readlink(fd.c_str(), target, sizeof target - 1) > 0 && target == path;
}

// A run that is not root's takes no /run/kivo.lock: kivo.lock is all there
// is. Between that run's open of the file and its lock, the file is removed
// (or replaced by a writer of the directory) and a first run takes the one
// now at the name; the lock on the file no one finds any more must not let
// the second run in beside it.
TEST_P(LockTakenAway, BetweenTheOpenAndTheLockStillKeepsASecondRunOut) {
  const LockTakenAwayCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(store_default_settings(recognisable_record()));
  // Shared with nobody's group, set-group-ID as such a directory is, so nobody may calibrate.
  ASSERT_EQ(chown(kTavrixDir, 0, kNobody), 0);
  ASSERT_EQ(chmod(kTavrixDir, 02775), 0);
  ASSERT_NO_FATAL_FAILURE(start_x());
  const std::string lock_file = std::string(kTavrixDir) + "/kivo.lock";
  // The second run outlives the strace that holds it: it becomes this process's child.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);

  // strace holds nobody's Kivo at its first call on kivo.lock, the lock, until strace is killed.
  Child tracer({"strace", "-f", "-o", "/dev/null", "-e", "quiet=all", "-P", lock_file, "-e", "trace=fcntl,flock", "-e",
                "inject=fcntl,flock:delay_enter=60s:when=1", "setpriv", "--reuid=65534", "--regid=65534",
                "--clear-groups", "--", kKivo, "4"},
               {{"DISPLAY", ":4242"}, {"NO_AT_BRIDGE", "1"}}, scratch() + "/second-kivo");
  const pid_t second = wait_forked_program(tracer.pid(), "Kivo");
  ASSERT_GT(second, 0) << "strace started no Kivo: " << tracer.finish(Millis(0)).err;
  ASSERT_TRUE(wait_until([&] { return held_at_a_call_on(second, lock_file); }, Millis(10000), Millis(2)))
      << "the second run never came to its lock: " << tracer.finish(Millis(0)).err;
  ASSERT_EQ(unlink(lock_file.c_str()), 0);
  if (c.put_another_file) {
    ASSERT_TRUE(write_file(lock_file, "", 0666));
    ASSERT_EQ(chown(lock_file.c_str(), kNobody, kNobody), 0);
  }
  launch({"4"});
  ASSERT_TRUE(wait_first_frame(shown_targets(4)[0]));
  ASSERT_TRUE(held_at_a_call_on(second, lock_file.c_str() + std::string(" (deleted)")));

  ASSERT_EQ(kill(tracer.pid(), SIGKILL), 0);  // the held call goes on, untraced
  int wait_status = 0;
  const bool ended = wait_until([&] { return waitpid(second, &wait_status, WNOHANG) == second; }, Millis(10000));
  const Finished refused = tracer.finish(Millis(1000));

  ASSERT_TRUE(ended) << "the second run is still running";
  ASSERT_TRUE(WIFEXITED(wait_status)) << "the second run ended by signal " << WTERMSIG(wait_status);
  EXPECT_EQ(WEXITSTATUS(wait_status), 255) << refused.err;
  EXPECT_EQ(refused.out, "[Kivo] another calibration is running\n");
  EXPECT_EQ(read_file(kCalibStart).value_or("(none)"), std::string("OK"))
      << "the second run touched the first one's flag";
  EXPECT_TRUE(kivo_->running());
}

INSTANTIATE_TEST_SUITE_P(, LockTakenAway, ::testing::ValuesIn(kLocksTakenAway), RowName());

// ---- a stop signal while the X server does not answer -----------------------------

class StoppedServer : public KivoTest {
 protected:
  // SIGSTOP for the server, SIGCONT again when the test ends.
  void stop_server() {
    server_ = x_->server_pid();
    ASSERT_EQ(kill(server_, SIGSTOP), 0);
  }
  void TearDown() override {
    if (server_ > 0) kill(server_, SIGCONT);
    KivoTest::TearDown();
  }
  pid_t server_ = -1;
};

// gtk_main syncs with the server before it returns; the way out of a stop
// signal must not.
TEST_F(StoppedServer, SigtermEndsKivoAtOnceAndLowersTheFlags) {
  ASSERT_NO_FATAL_FAILURE(store_default_settings(recognisable_record()));
  const std::string settings = file_state(kDefaultSettings);
  ASSERT_NO_FATAL_FAILURE(start_x());
  launch({"9"});
  ASSERT_TRUE(wait_first_frame(shown_targets(9)[0]));
  ASSERT_NO_FATAL_FAILURE(stop_server());

  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(kill(kivo_->pid(), SIGTERM), 0);
  const Finished done = finish_kivo(Millis(4000));
  const long long took = millis_since(start);

  ASSERT_TRUE(done.exited) << "still running after 4 s, or ended by signal " << done.signal << "; stderr:\n"
                           << done.err;
  RecordProperty("stop_ms", std::to_string(took));
  EXPECT_EQ(done.status, 128 + SIGTERM);
  EXPECT_NE(done.err.find("[Kivo] stopped by signal 15 (Terminated): calibration cancelled\n"), std::string::npos)
      << done.err;
  EXPECT_FALSE(exists(kCalibStart));
  EXPECT_EQ(file_state(kDefaultSettings), settings);
  std::cout << "Kivo ended " << took << " ms after SIGTERM with the server stopped\n";
}

TEST_F(StoppedServer, SigtermEndsKivoVerifyAtOnce) {
  ASSERT_NO_FATAL_FAILURE(start_x());
  Child verify({kVerify}, {{"DISPLAY", display_name()}, {"NO_AT_BRIDGE", "1"}}, scratch() + "/verify");
  ASSERT_TRUE(wait_until([&] { return find_client_window(display(), verify.pid()) != 0; }, Millis(10000)));
  ASSERT_NO_FATAL_FAILURE(stop_server());

  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(kill(verify.pid(), SIGTERM), 0);
  const Finished done = verify.finish(Millis(4000));
  const long long took = millis_since(start);

  ASSERT_TRUE(done.exited) << "still running after 4 s, or ended by signal " << done.signal;
  EXPECT_EQ(done.status, 3);
  EXPECT_EQ(done.err, "kivo-verify: stopped by a signal at point 1 of 5; nothing judged\n");
  std::cout << "kivo-verify ended " << took << " ms after SIGTERM with the server stopped\n";
}

// Whether the process runs `program` and holds a socket: kivo-verify opens
// none before its display. (The test's own, until the exec, does not count.)
bool runs_with_a_socket(pid_t pid, const std::string& program) {
  if (read_file("/proc/" + std::to_string(pid) + "/comm").value_or("") != program + "\n") return false;
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  for (const std::string& fd : names_in(fds)) {
    char target[64] = {};
    if (readlink((fds + "/" + fd).c_str(), target, sizeof target - 1) > 0 &&
        std::string(target).rfind("socket:", 0) == 0) {
      return true;
    }
  }
  return false;
}

// Stopped before any main loop, while the toolkit waits for the server's
// first answer: kivo-verify's own way out, "stopped", not a usage error.
TEST_F(StoppedServer, SigtermEndsKivoVerifyWaitingForTheServersFirstAnswer) {
  ASSERT_NO_FATAL_FAILURE(start_x());
  ASSERT_NO_FATAL_FAILURE(stop_server());
  Child verify({kVerify}, {{"DISPLAY", display_name()}, {"NO_AT_BRIDGE", "1"}}, scratch() + "/verify");
  ASSERT_TRUE(wait_until([&] { return runs_with_a_socket(verify.pid(), "kivo-verify"); }, Millis(10000)))
      << "kivo-verify never connected to the display";
  ASSERT_TRUE(verify.running());

  ASSERT_EQ(kill(verify.pid(), SIGTERM), 0);
  const Finished done = verify.finish(Millis(4000));

  ASSERT_TRUE(done.exited) << "still running after 4 s, or ended by signal " << done.signal;
  EXPECT_EQ(done.status, 3) << done.err;
  EXPECT_EQ(done.err, "kivo-verify: stopped by a signal; nothing judged\n");
  EXPECT_EQ(done.out, "");
}

// ---- the umask of whoever started Kivo ---------------------------------------------

struct UmaskCase {
  const char* name;
  mode_t mask;
};
void PrintTo(const UmaskCase& row, std::ostream* out) { *out << row.name; }

const UmaskCase kUmasks[] = {
    {"root_022", 022},
    {"pkexec_077", 077},
};

class Umask : public KivoTest, public ::testing::WithParamInterface<UmaskCase> {};

// The driver side reads the record and writes the directory, whatever umask
// Kivo inherited: a new record is 0644 and a new /etc/tavrix 0775.
TEST_P(Umask, ShapesNoModeOfTheDriversFiles) {
  const UmaskCase& c = GetParam();
  ASSERT_FALSE(exists(kTavrixDir));
  ASSERT_NO_FATAL_FAILURE(start_x());
  const mode_t before = umask(c.mask);
  launch({"4"});
  umask(before);
  const std::vector<Point> targets = shown_targets(4);
  ASSERT_TRUE(wait_first_frame(targets[0]));
  EXPECT_EQ(file_mode(kTavrixDir), 0775);
  const std::vector<Sample> samples = distinct_samples(4, 1);
  ASSERT_NO_FATAL_FAILURE(touch_all(targets, samples));
  const Finished done = finish_kivo();
  ASSERT_TRUE(done.exited) << done.err;
  EXPECT_EQ(done.status, 0) << done.out << done.err;
  // No record was there: the new one starts from zeros.
  expect_committed(kDefaultSettings, calibrated_record(std::string(kRecordSize, '\0'), 4, samples), 0644);
  EXPECT_EQ(file_mode(kTavrixDir), 0775);
}

INSTANTIATE_TEST_SUITE_P(, Umask, ::testing::ValuesIn(kUmasks), RowName());

}  // namespace
}  // namespace e2e
