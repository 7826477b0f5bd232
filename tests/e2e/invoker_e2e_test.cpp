// Kivo as root on someone else's behalf (pkexec, sudo): what that person may
// choose through the arguments, the environment, signals, limits and the
// umask, and what a writer of the driver directory can do to the run lock.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

// One variable a line, for messages.
std::string replaced_nul(std::string text) {
  std::replace(text.begin(), text.end(), '\0', '\n');
  return text;
}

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

// ---- font configuration of the invoker's ----------------------------------------

struct FontFilesCase {
  const char* name;
  const char* variable;
  const char* value;
  const char* config;  // where the planted fonts.conf goes
};
void PrintTo(const FontFilesCase& row, std::ostream* out) { *out << row.name; }

#define FONT_PLANT "/etc/kivo-e2e/planted"

const FontFilesCase kFontFiles[] = {
    {"FONTCONFIG_FILE", "FONTCONFIG_FILE", FONT_PLANT "/fonts.conf", FONT_PLANT "/fonts.conf"},
    {"XDG_CONFIG_HOME", "XDG_CONFIG_HOME", FONT_PLANT "/xdg", FONT_PLANT "/xdg/fontconfig/fonts.conf"},
};

class FontFiles : public KivoTest, public ::testing::WithParamInterface<FontFilesCase> {};

// sudo with env_keep passes these on where pkexec strips them: root's
// fontconfig then wrote a cache where the invoker's configuration said.
TEST_P(FontFiles, MakeRootWriteNothingWhereTheySay) {
  const FontFilesCase& c = GetParam();
  const std::string cache = FONT_PLANT "/cache";
  const std::string font = read_file("/usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf").value_or("");
  ASSERT_FALSE(font.empty());
  ASSERT_TRUE(make_dirs(FONT_PLANT "/fonts"));
  ASSERT_TRUE(write_file(FONT_PLANT "/fonts/planted.ttf", font));
  ASSERT_TRUE(make_dirs(std::string(c.config).substr(0, std::string(c.config).rfind('/'))));
  ASSERT_TRUE(write_file(c.config, "<?xml version=\"1.0\"?>\n<fontconfig><dir>" FONT_PLANT
                                   "/fonts</dir><cachedir>" FONT_PLANT "/cache</cachedir></fontconfig>\n"));
  ASSERT_NO_FATAL_FAILURE(start_x());
  const std::map<std::string, std::string> env = {
      {c.variable, c.value}, {"DISPLAY", display_name()}, {"NO_AT_BRIDGE", "1"}};
  // A program of the invoker's own that draws text does write the cache there.
  {
    Child verify({kVerify, "--timeout", "5"}, env, scratch() + "/verify");
    ASSERT_TRUE(wait_until([&] { return !names_in(cache).empty(); }, Millis(10000)))
        << "the planted configuration never took";
    verify.stop();
    remove_tree(cache);
  }
  ASSERT_NO_FATAL_FAILURE(store_default_settings(recognisable_record()));

  launch({"--guide", "4"}, {{c.variable, c.value}, {"SUDO_UID", "1000"}});
  ASSERT_TRUE(wait_first_frame(shown_targets(4)[0]));
  // The guide line is the one black on the screen: its font is loaded by then.
  ASSERT_TRUE(wait_until(
      [&] {
        const Image screen = grab_screen(display());
        return std::find(screen.rgb.begin(), screen.rgb.end(), kBlack) != screen.rgb.end();
      },
      Millis(5000), Millis(20)))
      << "the guide line never showed";
  ASSERT_EQ(kill(kivo_->pid(), SIGTERM), 0);
  const Finished done = finish_kivo(Millis(5000));
  ASSERT_TRUE(done.exited) << done.err;
  EXPECT_EQ(done.status, 128 + SIGTERM);
  EXPECT_FALSE(exists(cache)) << "root made " << cache << ":\n" << states_in(cache);
}

INSTANTIATE_TEST_SUITE_P(, FontFiles, ::testing::ValuesIn(kFontFiles), RowName());

// ---- locale data and catalogues of the invoker's -------------------------------------

struct CataloguesCase {
  const char* name;
  std::map<std::string, std::string> env;
};
void PrintTo(const CataloguesCase& row, std::ostream* out) { *out << row.name; }

// From Kivo's own catalogue directory (or the system's), up to the root.
#define UP_FROM_A_LOCALE_DIR "../../../../../../../../../../../.."

const CataloguesCase kCatalogues[] = {
    // gettext takes a language as a path below the catalogue directory.
    {"LANGUAGE", {{"LANG", "C.UTF-8"}, {"LANGUAGE", UP_FROM_A_LOCALE_DIR PLANTED "/po"}}},
    // glibc takes a locale that begins with '/' as the directory of its data.
    {"LC_ALL", {{"LC_ALL", PLANTED "/locale"}}},
};

class Catalogues : public KivoTest, public ::testing::WithParamInterface<CataloguesCase> {};

// pkexec passes these on: a catalogue of the invoker's would give root's Kivo
// the translations, printf formats among them, of the invoker's choosing.
TEST_P(Catalogues, OfTheInvokersAreNeverOpened) {
  const CataloguesCase& c = GetParam();
  const std::string trace = scratch() + "/opens";
  ASSERT_NO_FATAL_FAILURE(start_x());
  std::map<std::string, std::string> env = c.env;
  env["PKEXEC_UID"] = "1000";
  launch_under({"strace", "-f", "-qq", "-e", "trace=open,openat", "-o", trace}, {"--guide", "4"}, env);
  ASSERT_TRUE(wait_first_frame(shown_targets(4)[0]));
  const pid_t kivo = wrapped_kivo_pid();
  ASSERT_GT(kivo, 0);
  ASSERT_EQ(kill(kivo, SIGTERM), 0);
  const Finished done = finish_kivo(Millis(10000));
  ASSERT_TRUE(done.exited) << done.err;
  const std::string opens = read_file(trace).value_or("");
  ASSERT_NE(opens.find("kivo.lock"), std::string::npos) << "the trace holds no opens of Kivo's";
  std::istringstream lines(opens);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_EQ(line.find(PLANTED), std::string::npos) << "root opened what the invoker named: " << line;
  }
}

INSTANTIATE_TEST_SUITE_P(, Catalogues, ::testing::ValuesIn(kCatalogues), RowName());

// ---- the update tool's environment -----------------------------------------------

struct ToolEnvironmentCase {
  const char* name;
  std::map<std::string, std::string> env;
};
void PrintTo(const ToolEnvironmentCase& row, std::ostream* out) { *out << row.name; }

// What root's narrowed environment drops, adds or changes, all in one start.
const std::map<std::string, std::string> kInvokersEnvironment = {
    {"HOME", "/etc/kivo-e2e/planted/home"}, {"XAUTHORITY", ""},        {"GTK_MODULES", "gail"},
    {"FONTCONFIG_FILE", "/nowhere"},        {"PATH", "/nowhere:/bin"}, {"KIVO_E2E_MARK", "passed-on"},
    {"LANGUAGE", "../../../../nowhere"},
};

std::map<std::string, std::string> with(std::map<std::string, std::string> env, const char* name, const char* value) {
  env[name] = value;
  return env;
}

const ToolEnvironmentCase kToolEnvironments[] = {
    {"root", kInvokersEnvironment},
    {"pkexec", with(kInvokersEnvironment, "PKEXEC_UID", "1000")},
};

class ToolEnvironment : public KivoTest, public ::testing::WithParamInterface<ToolEnvironmentCase> {};

// The driver's tool gets the environment Kivo was started with, byte for
// byte, though Kivo's own process ran on root's allow-list.
TEST_P(ToolEnvironment, IsKivosOwnAtStart) {
  const ToolEnvironmentCase& c = GetParam();
  constexpr char kToolEnvironment[] = "/etc/kivo-e2e/tool-environment";
  ASSERT_TRUE(
      write_file(kUpdateTool, std::string("#!/bin/sh\ncat /proc/$$/environ > ") + kToolEnvironment + "\n", 0755));
  ASSERT_NO_FATAL_FAILURE(store_default_settings(recognisable_record()));
  ASSERT_NO_FATAL_FAILURE(start_x());
  launch({"4"}, c.env);
  const std::vector<Point> targets = shown_targets(4);
  ASSERT_TRUE(wait_first_frame(targets[0]));
  // The block exec gave Kivo, which no change to its variables rewrites.
  const std::string started = read_file("/proc/" + std::to_string(kivo_->pid()) + "/environ").value_or("");
  ASSERT_NE(started.find(std::string("KIVO_E2E_MARK=passed-on") + '\0'), std::string::npos);
  ASSERT_NO_FATAL_FAILURE(touch_all(targets, distinct_samples(4, 1)));
  const Finished done = finish_kivo();
  ASSERT_TRUE(done.exited) << done.err;
  EXPECT_EQ(done.status, 0) << done.out << done.err;
  const std::string given = read_file(kToolEnvironment).value_or("(the tool never ran)");
  EXPECT_EQ(given, started) << "given:\n" << replaced_nul(given) << "\nstarted with:\n" << replaced_nul(started);
}

INSTANTIATE_TEST_SUITE_P(, ToolEnvironment, ::testing::ValuesIn(kToolEnvironments), RowName());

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

// ---- a settings path whose walk leaves the driver directory ---------------------

enum class Hop {
  kRootsLinkToEtc,     // /etc/tavrix/rootlnk -> /etc, root's own link
  kTrailingSlash,      // nothing planted: the path itself names no file
  kInvokersOwnLink,    // /etc/tavrix/mine.dat -> tavrix.dat, a link of the invoker's
  kLinkChangedMidRun,  // root's /etc/tavrix/here -> /etc/tavrix, turned to /etc during the run
};

struct ForeignWalkCase {
  const char* name;
  const char* variable;
  Hop hop;
  const char* path;
  const char* err;  // "" where the refusal comes at the commit
};
void PrintTo(const ForeignWalkCase& row, std::ostream* out) { *out << row.name; }

const ForeignWalkCase kForeignWalks[] = {
    {"pkexec_roots_link_to_a_directory", "PKEXEC_UID", Hop::kRootsLinkToEtc, "/etc/tavrix/rootlnk/victimfile",
     "[Kivo] calibrating for uid 65534: cannot use /etc/tavrix/rootlnk/victimfile: it leads to /etc/victimfile, "
     "outside /etc/tavrix\n"},
    {"sudo_roots_link_to_a_directory", "SUDO_UID", Hop::kRootsLinkToEtc, "/etc/tavrix/rootlnk/victimfile",
     "[Kivo] calibrating for uid 65534: cannot use /etc/tavrix/rootlnk/victimfile: it leads to /etc/victimfile, "
     "outside /etc/tavrix\n"},
    {"pkexec_trailing_slash", "PKEXEC_UID", Hop::kTrailingSlash, "/etc/tavrix/tavrix.dat/",
     "[Kivo] calibrating for uid 65534: cannot use /etc/tavrix/tavrix.dat/: Not a directory\n"},
    {"pkexec_the_invokers_own_link", "PKEXEC_UID", Hop::kInvokersOwnLink, "/etc/tavrix/mine.dat",
     "[Kivo] calibrating for uid 65534: cannot use /etc/tavrix/mine.dat: the symbolic link /etc/tavrix/mine.dat "
     "belongs to uid 65534 and is not followed\n"},
    {"pkexec_roots_link_changed_during_the_run", "PKEXEC_UID", Hop::kLinkChangedMidRun, "/etc/tavrix/here/victimfile",
     ""},
};

class ForeignWalk : public KivoTest, public ::testing::WithParamInterface<ForeignWalkCase> {};

// Root's own link to a directory led a run for another user out of
// /etc/tavrix: `PKEXEC_UID=1234 Kivo 4 /etc/tavrix/rootlnk/victimfile` and four
// touches made /etc/victimfile the record. What the walk refuses is refused
// before the window opens; what changes during the run, at the commit.
TEST_P(ForeignWalk, EndsOnlyInTheDriverDirectoryItself) {
  const ForeignWalkCase& c = GetParam();
  const std::string before = recognisable_record();
  ASSERT_NO_FATAL_FAILURE(store_default_settings(before));
  switch (c.hop) {
    case Hop::kRootsLinkToEtc:
      ASSERT_EQ(symlink("/etc", "/etc/tavrix/rootlnk"), 0);
      break;
    case Hop::kTrailingSlash:
      break;
    case Hop::kInvokersOwnLink:
      ASSERT_NO_FATAL_FAILURE(plant_foreign_link("tavrix.dat", "/etc/tavrix/mine.dat"));
      break;
    case Hop::kLinkChangedMidRun:
      ASSERT_EQ(symlink("/etc/tavrix", "/etc/tavrix/here"), 0);
      break;
  }
  const std::string settings = file_state(kDefaultSettings);
  const std::string driver_files = states_in(kTavrixDir);
  ASSERT_NO_FATAL_FAILURE(start_x());
  watch_window_creation(display());

  launch({"4", c.path}, {{c.variable, std::to_string(kNobody)}});
  if (c.hop == Hop::kLinkChangedMidRun) {
    const std::vector<Point> targets = shown_targets(4);
    ASSERT_TRUE(wait_first_frame(targets[0])) << "the link was refused while it still led into /etc/tavrix";
    ASSERT_EQ(unlink("/etc/tavrix/here"), 0);
    ASSERT_EQ(symlink("/etc", "/etc/tavrix/here"), 0);
    ASSERT_NO_FATAL_FAILURE(touch_all(targets, distinct_samples(4, 1)));
  }
  const Finished done = finish_kivo(Millis(10000));

  ASSERT_TRUE(done.exited) << "stdout:\n" << done.out << "stderr:\n" << done.err;
  EXPECT_EQ(done.status, 1);
  EXPECT_FALSE(exists("/etc/victimfile")) << "the run wrote outside /etc/tavrix";
  EXPECT_FALSE(exists("/etc/victimfile.previous"));
  EXPECT_EQ(file_state(kDefaultSettings), settings);
  EXPECT_FALSE(exists(kCalibStart));
  EXPECT_FALSE(exists(kCalibOk));
  EXPECT_FALSE(exists(kSettingChange));
  if (c.hop == Hop::kLinkChangedMidRun) {
    EXPECT_NE(done.out.find("[Kivo] Calibration not saved: cannot use /etc/tavrix/here/victimfile: it leads outside "
                            "/etc/tavrix\n"),
              std::string::npos)
        << done.out;
  } else {
    EXPECT_EQ(done.out, "");
    EXPECT_EQ(done.err, c.err);
    EXPECT_EQ(windows_created(display()), 0) << "the refusal came after the window opened";
    EXPECT_EQ(states_in(kTavrixDir), driver_files) << "the refusal came after the run lock or CalibStart";
  }
}

INSTANTIATE_TEST_SUITE_P(, ForeignWalk, ::testing::ValuesIn(kForeignWalks), RowName());

// ---- limits that whoever started Kivo set -------------------------------------------

// Who may lift the row's limit.
enum class Lift {
  kAnyone,  // a soft limit below its hard one, or one Kivo never needs lifted
  kRoot,    // a hard limit: root with CAP_SYS_RESOURCE (sandboxes drop it)
  kNoOne,   // a hard limit, with CAP_SYS_RESOURCE dropped for the run
  kLoader,  // too low for the loader: Kivo never starts
};

struct LimitCase {
  const char* name;
  const char* limit;  // prlimit's option: SOFT:HARD, or both alike
  Lift lift;
  const char* refusal = "";  // Kivo's line when it cannot lift the limit
  bool memory = false;       // a limit on address space or data
};
void PrintTo(const LimitCase& row, std::ostream* out) { *out << row.name; }

#define NOT_PERMITTED "): Operation not permitted\n"

const LimitCase kLimits[] = {
    // `ulimit -v 36000; pkexec Kivo --guide 4` ended in SIGSEGV, CalibStart up.
    {"address_space_36_MB", "--as=36000000", Lift::kRoot,
     "[Kivo] cannot raise the limit on address space (36000000 bytes" NOT_PERMITTED, true},
    {"address_space_70_MB", "--as=70000000", Lift::kRoot,
     "[Kivo] cannot raise the limit on address space (70000000 bytes" NOT_PERMITTED, true},
    {"address_space_36_MB_soft", "--as=36000000:unlimited", Lift::kAnyone, "", true},
    {"data_2_MB", "--data=2000000", Lift::kRoot, "[Kivo] cannot raise the limit on data (2000000 bytes" NOT_PERMITTED,
     true},
    {"data_2_MB_soft", "--data=2000000:unlimited", Lift::kAnyone, "", true},
    // 32 KiB, not 16: under 16 KiB the loader itself dies before main in about
    // one start of twelve, which also ends before CalibStart but not in a row's way.
    {"stack_32_KiB", "--stack=32768", Lift::kRoot, "[Kivo] cannot raise the limit on stack (32768 bytes" NOT_PERMITTED},
    // The threads' stacks too: glibc sizes them by the limit at start.
    {"stack_32_KiB_soft", "--stack=32768:unlimited", Lift::kAnyone},
    {"open_files_6", "--nofile=6", Lift::kRoot, "[Kivo] cannot raise the limit on open files (6 files" NOT_PERMITTED},
    {"open_files_6_soft", "--nofile=6:4096", Lift::kAnyone},
    {"open_files_3", "--nofile=3", Lift::kLoader},
    // The kernel counts no process against root's limit; Kivo locks no memory.
    {"processes_1", "--nproc=1", Lift::kAnyone},
    {"locked_memory_0", "--memlock=0", Lift::kAnyone},
    // `ulimit -f 0` lowers the soft limit alone.
    {"file_size_soft_zero", "--fsize=0:unlimited", Lift::kAnyone},
    {"file_size_hard_zero", "--fsize=0", Lift::kRoot,
     "[Kivo] cannot raise the limit on file size (0 bytes" NOT_PERMITTED},
    {"file_size_hard_zero_without_the_right_to_lift_it", "--fsize=0", Lift::kNoOne,
     "[Kivo] cannot raise the limit on file size (0 bytes" NOT_PERMITTED},
    {"stack_32_KiB_without_the_right_to_lift_it", "--stack=32768", Lift::kNoOne,
     "[Kivo] cannot raise the limit on stack (32768 bytes" NOT_PERMITTED},
};

// Whether this process may raise a hard limit (CAP_SYS_RESOURCE, bit 24).
bool may_raise_hard_limits() {
  const std::string status = read_file("/proc/self/status").value_or("");
  const size_t at = status.find("CapEff:\t");
  return at != std::string::npos && (std::stoull(status.substr(at + 8, 16), nullptr, 16) >> 24 & 1) != 0;
}

// Whether this build runs under AddressSanitizer (gcc says so one way, clang another).
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

class Limit : public KivoTest, public ::testing::WithParamInterface<LimitCase> {};

// A limit ended root's Kivo part-way (a stack or address space that ran out, a
// thread or a pipe that could not be made), CalibStart left up. Each run
// either calibrates or ends before CalibStart, and leaves no flag behind.
TEST_P(Limit, EitherCalibratesOrEndsBeforeCalibStart) {
  const LimitCase& c = GetParam();
  if (c.memory && kSanitized) GTEST_SKIP() << "AddressSanitizer's shadow memory needs more than any such limit";
  const bool refused = c.lift == Lift::kNoOne || (c.lift == Lift::kRoot && !may_raise_hard_limits());
  RecordProperty("refused", refused ? "yes" : "no");
  ASSERT_FALSE(exists(kTavrixDir));
  ASSERT_NO_FATAL_FAILURE(start_x());
  // Kivo's output goes through a pipe: into a file a file-size limit would stop it too.
  std::string command = "set -o pipefail; prlimit " + std::string(c.limit) + " \"$0\" \"$@\" 2>&1 | cat";
  if (c.lift == Lift::kNoOne) {
    command = "setpriv --bounding-set=-sys_resource -- bash -c '" + command + "' \"$0\" \"$@\"";
  }
  launch_under({"bash", "-c", command}, {"--guide", "4"});
  if (c.lift != Lift::kLoader && !refused) {
    const std::vector<Point> targets = shown_targets(4);
    const std::vector<Sample> samples = distinct_samples(4, 1);
    ASSERT_NO_FATAL_FAILURE(touch_all(targets, samples));
    const Finished done = finish_kivo();
    ASSERT_TRUE(done.exited) << "output:\n" << done.out << done.err;
    EXPECT_EQ(done.status, 0) << done.out;
    expect_committed(kDefaultSettings, calibrated_record(std::string(kRecordSize, '\0'), 4, samples), 0644);
    return;
  }
  const Finished done = finish_kivo(Millis(10000));
  ASSERT_TRUE(done.exited) << "output:\n" << done.out << done.err;
  EXPECT_NE(done.status, 0);
  if (refused) {
    EXPECT_EQ(done.status, 1);
    EXPECT_EQ(done.out, c.refusal);
  }
  // Not even the driver directory: the run ended before anything was touched.
  EXPECT_FALSE(exists(kTavrixDir)) << states_in(kTavrixDir);
}

INSTANTIATE_TEST_SUITE_P(, Limit, ::testing::ValuesIn(kLimits), RowName());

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
  // The window shows before the stop-signal pipe is watched, and a signal
  // then takes the way out that names no point.
  ASSERT_TRUE(wait_until([&] { return blocked_in_poll(verify.pid(), 3); }, Millis(10000)))
      << "kivo-verify never reached its main loop";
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
