// Whole calibrations with the shipped Kivo: real clicks, a driver stand-in
// writing each raw sample first, and the record, flags and update tool after.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "harness.h"
#include "kivo_fixture.h"

namespace e2e {
namespace {


// The update tool's state on disk before a run. kNotExecutable writes the same script as kRuns but
// without the execute bits, so that nothing except the mode can keep it from running.
enum class Tool { kNone, kRuns, kNotExecutable };

// Records what the update tool was given and what it found, then ends with `status`.
void install_update_tool(Tool tool, int status) {
  if (tool == Tool::kNone) return;
  std::ostringstream script;
  // The script reads the flags at the moment it runs, so its record also proves order: both
  // CalibOK and SettingChange must be written before Kivo hands over. The environment mark shows
  // that Kivo passes its own environment on.
  script << "#!/bin/sh\n"
         << "{ echo \"argc=$#\"; for a in \"$@\"; do echo \"arg=$a\"; done\n"
         << "  echo \"CalibOK=$(cat /etc/tavrix/CalibOK)\"\n"
         << "  echo \"SettingChange=$(cat /etc/tavrix/SettingChange)\"\n"
         << "  echo \"env=$KIVO_E2E_MARK\"; } > " << kToolRecord << "\n"
         << "exit " << status << "\n";
  ASSERT_TRUE(write_file(kUpdateTool, script.str(), tool == Tool::kRuns ? 0755 : 0644));
}

// Counts the lines that begin with the prefix. A line shorter than the prefix compares unequal, so
// it needs no length check, and a match further along a line does not count.
int count_lines_starting(const std::string& text, const std::string& prefix) {
  int count = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.compare(0, prefix.size(), prefix) == 0) ++count;
  }
  return count;
}

// One whole calibration. tool_status is what the script ends with and exit_status what Kivo must
// end with. They are equal where the tool takes over (7 and 7), while a tool that cannot be
// executed has 9 against an expected 0, so a tool that ran after all would show in the status too.
struct FullRunCase {
  const char* name;
  int points;
  bool settings_argument;  // else the default settings path
  long last_aux;
  Tool tool;
  int tool_status;
  int exit_status;
};
// GoogleTest finds this overload by argument type and prints the row's name in messages; without
// it a failing row would appear as a dump of its bytes.
void PrintTo(const FullRunCase& row, std::ostream* out) { *out << row.name; }

const FullRunCase kFullRuns[] = {
    {"points4_default_path", 4, false, 3, Tool::kNone, 0, 0},
    {"points9_update_tool_takes_over", 9, true, 7, Tool::kRuns, 7, 7},
    {"points16_tool_not_executable", 16, false, 1, Tool::kNotExecutable, 9, 0},
    {"points25_update_tool", 25, true, 2, Tool::kRuns, 0, 0},
};

class FullRun : public KivoTest, public ::testing::WithParamInterface<FullRunCase> {};

TEST_P(FullRun, StoresEveryTouchInRecordOrder) {
  const FullRunCase& run = GetParam();
  const std::string settings = run.settings_argument ? "/etc/kivo-e2e/touch.dat" : kDefaultSettings;
  // The expected record is later built from this one plus the samples, so bytes that a calibration
  // must leave alone are compared as well.
  const std::string before = recognisable_record();
  ASSERT_TRUE(make_dirs(kTavrixDir, 0775));
  ASSERT_TRUE(write_file(settings, before, 0640));
  // An ASSERT inside a helper leaves just that helper. The wrapper ends the test too, so a
  // half-prepared system is never calibrated.
  ASSERT_NO_FATAL_FAILURE(install_update_tool(run.tool, run.tool_status));
  ASSERT_NO_FATAL_FAILURE(start_x());

  std::vector<std::string> args{std::to_string(run.points)};
  if (run.settings_argument) args.push_back(settings);
  launch(args, {{"KIVO_E2E_MARK", "passed-on"}});
  const std::vector<Point> targets = shown_targets(run.points);
  const std::vector<Sample> samples = distinct_samples(run.points, run.last_aux);
  // CalibStart is read after the first target shows, because before that Kivo may still be
  // starting and the flag may not be there yet.
  ASSERT_TRUE(wait_first_frame(targets[0])) << "the first target never showed";
  EXPECT_EQ(read_file(kCalibStart), "OK") << "the driver is not told a calibration is under way";
  ASSERT_NO_FATAL_FAILURE(touch_all(targets, samples));
  const Finished done = finish_kivo();

  ASSERT_TRUE(done.exited) << "stdout:\n" << done.out << "stderr:\n" << done.err;
  EXPECT_EQ(done.status, run.exit_status) << done.err;
  // The settings file was created with mode 0640, and a store that replaces the file must carry
  // that mode over to the new one.
  expect_committed(settings, calibrated_record(before, run.points, samples), 0640);
  EXPECT_NE(done.out.find("[TAVRIX] Loading config file " + settings + " OK !\n"),
            std::string::npos)
      << "stdout:\n"
      << done.out;
  // One line of Kivo's own: the ending, naming the file.
  EXPECT_EQ(count_lines_starting(done.out, "[Kivo]"), 1) << done.out;
  EXPECT_NE(done.out.find("[Kivo] calibration stored in " + settings + "\n"), std::string::npos) << done.out;
  EXPECT_EQ(done.err.find("CRITICAL"), std::string::npos) << done.err;
  if (run.tool == Tool::kRuns) {
    // One argument, "save", and both flags already at OK when the tool looked.
    EXPECT_EQ(read_file(kToolRecord),
              "argc=1\narg=save\nCalibOK=OK\nSettingChange=OK\nenv=passed-on\n");
  } else {
    EXPECT_FALSE(exists(kToolRecord)) << "a tool that cannot be executed ran";
  }
}

INSTANTIATE_TEST_SUITE_P(, FullRun, ::testing::ValuesIn(kFullRuns), RowName());

class GoingBack : public KivoTest {};

// The record from before a calibration waits beside the settings file, and
// txdat undo puts it back with the file's mode and tells the driver.
TEST_F(GoingBack, UndoBringsBackTheRecordFromBeforeACalibration) {
  const std::string before = recognisable_record();
  // The copy's name is the settings path with ".previous" added, so it lies in the same directory.
  const std::string previous = std::string(kDefaultSettings) + ".previous";
  ASSERT_TRUE(make_dirs(kTavrixDir, 0775));
  ASSERT_TRUE(write_file(kDefaultSettings, before, 0640));
  ASSERT_NO_FATAL_FAILURE(start_x());

  launch({"9"});
  const std::vector<Sample> samples = distinct_samples(9, 1);
  ASSERT_NO_FATAL_FAILURE(touch_all(shown_targets(9), samples));
  const Finished done = finish_kivo();
  ASSERT_TRUE(done.exited && done.status == 0) << "stdout:\n" << done.out << "stderr:\n" << done.err;
  const std::string calibrated = calibrated_record(before, 9, samples);
  expect_committed(kDefaultSettings, calibrated, 0640);
  // The copy must hold the old record and the old mode, since undo later restores both from it.
  EXPECT_EQ(describe_file(previous), describe_record(before));
  EXPECT_EQ(file_mode(previous), 0640);

  // The calibration has raised this flag already. Once it is removed, an "OK" found after the undo
  // can come from the undo alone.
  ASSERT_EQ(unlink(kSettingChange), 0);
  const Finished undo = run_tool({program_beside_kivo("txdat"), "undo"}, "", scratch() + "/txdat-undo");
  ASSERT_TRUE(undo.exited) << undo.err;
  EXPECT_EQ(undo.status, 0) << undo.err;
  EXPECT_EQ(undo.out,
            "/etc/tavrix/tavrix.dat: put back the record from /etc/tavrix/tavrix.dat.previous (136 bytes)\n"
            "/etc/tavrix/tavrix.dat.previous: the record it replaced; a second undo brings that back\n");
  EXPECT_EQ(describe_file(kDefaultSettings), describe_record(before));
  EXPECT_EQ(file_mode(kDefaultSettings), 0640);
  EXPECT_EQ(read_file(kSettingChange), "OK") << "the driver is not told to reload";
  // Undo exchanges the two records: the calibrated one now waits as the previous one, which is
  // what lets a second undo bring it back.
  EXPECT_EQ(describe_file(previous), describe_record(calibrated));
}

// Undo and reset change the settings file and the copy beside it as a pair:
// while a calibration holds the run lock they refuse and change nothing.
TEST_F(GoingBack, UndoAndResetWaitForNoRunningCalibration) {
  const std::string before = recognisable_record();
  const std::string previous = std::string(kDefaultSettings) + ".previous";
  ASSERT_TRUE(make_dirs(kTavrixDir, 0775));
  ASSERT_TRUE(write_file(kDefaultSettings, before, 0644));
  ASSERT_TRUE(write_file(previous, sealed_record(before), 0644));
  ASSERT_NO_FATAL_FAILURE(start_x());
  launch({"4"});
  // The first target shows that Kivo is past its start-up and holds the lock. Running txdat
  // earlier could find the lock still free and change the files.
  ASSERT_TRUE(wait_first_frame(shown_targets(4)[0])) << "the first target never showed";

  for (const char* command : {"undo", "reset"}) {
    SCOPED_TRACE(command);
    const Finished done = run_tool({program_beside_kivo("txdat"), command}, "", scratch() + "/txdat-" + command);
    ASSERT_TRUE(done.exited) << done.err;
    // Refusal is status 2 with one line on stderr. The records are compared after each command, so
    // the second command also starts from unchanged files.
    EXPECT_EQ(done.status, 2);
    EXPECT_EQ(done.err, "txdat: a calibration is running; nothing changed\n");
    EXPECT_EQ(describe_file(kDefaultSettings), describe_record(before));
    EXPECT_EQ(describe_file(previous), describe_record(sealed_record(before)));
  }
  // Escape ends the waiting calibration, so the test need not touch the four targets.
  ASSERT_TRUE(press_key(display_name(), "Escape"));
  EXPECT_TRUE(finish_kivo().exited);
}

class Touches : public KivoTest {};

TEST_F(Touches, AClickDuringAGlideIsIgnored) {
  const std::string before = recognisable_record();
  ASSERT_NO_FATAL_FAILURE(store_default_settings(before));
  ASSERT_NO_FATAL_FAILURE(start_x());
  launch({"4"});
  const std::vector<Point> targets = shown_targets(4);
  const std::vector<Sample> samples = distinct_samples(4, 3);

  ASSERT_TRUE(wait_first_frame(targets[0]));
  ASSERT_NO_FATAL_FAILURE(touch(targets[0], samples[0]));
  // Once the mark has left, the first release is taken; the next one falls
  // into the glide, which lasts 1.5 s.
  ASSERT_TRUE(wait_until([&] { return area_white(display(), targets[0].x, targets[0].y, 2); },
                         Millis(3000)));
  // The click lands where the second target will rest, so its timing is the one thing wrong with
  // it. Its sample, 7777 and 8888, belongs to no target: had the click been taken, the stored
  // record would differ from the expected one.
  ASSERT_NO_FATAL_FAILURE(touch(targets[1], Sample{7777, 8888, 0}));
  // Starts at 1 because target 0 was taken before the glide.
  for (size_t k = 1; k < targets.size(); ++k) {
    ASSERT_TRUE(wait_resting(targets[k])) << "target " << k;
    // A click wrongly counted would leave Kivo one target short, so it would finish before the
    // last real touch.
    ASSERT_TRUE(kivo_->running()) << "the ignored click used up a target";
    ASSERT_NO_FATAL_FAILURE(touch(targets[k], samples[k]));
  }
  const Finished done = finish_kivo();

  ASSERT_TRUE(done.exited) << done.err;
  EXPECT_EQ(done.status, 0);
  expect_committed(kDefaultSettings, calibrated_record(before, 4, samples), 0644);
}

class DriverFiles : public KivoTest {};

// /etc/tavrix is shared and Kivo runs as root: a link planted at a flag must
// not lead it to truncate or re-mode another file, while a settings path that
// is a link has the file it points to replaced, the link kept.
TEST_F(DriverFiles, LinksNeitherRedirectFlagsNorLoseTheSettingsLink) {
  const std::string before = recognisable_record();
  const std::string real_settings = "/etc/kivo-e2e/real.dat";
  const std::string victim_of_setting_change = "/etc/kivo-e2e/victim-1";
  const std::string victim_of_calib_ok = "/etc/kivo-e2e/victim-2";
  ASSERT_TRUE(make_dirs(kTavrixDir, 0775));
  ASSERT_TRUE(write_file(real_settings, before, 0640));
  // The default settings path is a link to a file in another directory, so a store must find the
  // real file first and replace that.
  ASSERT_EQ(symlink(real_settings.c_str(), kDefaultSettings), 0);
  // Both the contents and the narrow mode 0600 matter: a flag written through the link would
  // change the text, and a flag's wider mode would open the file to others.
  ASSERT_TRUE(write_file(victim_of_setting_change, "precious", 0600));
  ASSERT_TRUE(write_file(victim_of_calib_ok, "precious", 0600));
  // This link stands before the start, so it meets the clearing of old flags; the one for CalibOK
  // comes later and meets the writing of a new flag.
  ASSERT_EQ(symlink(victim_of_setting_change.c_str(), kSettingChange), 0);
  ASSERT_NO_FATAL_FAILURE(start_x());
  launch({"4"});
  const std::vector<Point> targets = shown_targets(4);
  const std::vector<Sample> samples = distinct_samples(4, 0);
  ASSERT_TRUE(wait_first_frame(targets[0]));
  // Start-up has cleared the flags; this one is planted while the run goes on.
  ASSERT_EQ(symlink(victim_of_calib_ok.c_str(), kCalibOk), 0);
  ASSERT_NO_FATAL_FAILURE(touch_all(targets, samples));
  const Finished done = finish_kivo();

  ASSERT_TRUE(done.exited) << done.err;
  for (const std::string& victim : {victim_of_setting_change, victim_of_calib_ok}) {
    EXPECT_EQ(read_file(victim), "precious") << victim;
    EXPECT_EQ(file_mode(victim), 0600) << victim;
  }
  // lstat looks at the link itself; stat would follow it and report a regular file in either case.
  struct stat link {};
  ASSERT_EQ(lstat(kDefaultSettings, &link), 0);
  EXPECT_TRUE(S_ISLNK(link.st_mode)) << "the settings link was replaced by a file";
  EXPECT_EQ(describe_file(real_settings), describe_record(calibrated_record(before, 4, samples)));
  EXPECT_EQ(file_mode(real_settings), 0640);
}

// Three ways a store can fail: no directory to write in, no room for a new file, and a directory
// standing where the file should be.
enum class Store { kMissingDirectory, kFullFilesystem, kDirectory };

// The settings path is both prepared by the test and given to Kivo as its argument. The message is
// the text looked for on stderr, next to the ending that Kivo prints on stdout.
struct FailedStoreCase {
  const char* name;
  Store store;
  const char* settings;
  const char* message;
};
void PrintTo(const FailedStoreCase& row, std::ostream* out) { *out << row.name; }

const FailedStoreCase kFailedStores[] = {
    {"missing_directory", Store::kMissingDirectory, "/etc/kivo-e2e/no-such-dir/tavrix.dat",
     "Cannot write to /etc/kivo-e2e/no-such-dir/tavrix.dat\n"},
    {"full_filesystem", Store::kFullFilesystem, "/etc/kivo-e2e/full/tavrix.dat",
     "Warning, fwrite() not complete!\n"},
    {"settings_path_is_a_directory", Store::kDirectory, "/etc/kivo-e2e/settings.d",
     "Cannot write to /etc/kivo-e2e/settings.d\n"},
};

class FailedStore : public KivoTest, public ::testing::WithParamInterface<FailedStoreCase> {};

TEST_P(FailedStore, IsNoFinishedCalibration) {
  const FailedStoreCase& c = GetParam();
  const std::string before = recognisable_record();
  ASSERT_TRUE(make_dirs(kTavrixDir, 0775));
  if (c.store == Store::kDirectory) {
    ASSERT_TRUE(make_dirs(c.settings));
    // The file inside shows afterwards whether the directory's contents survived the failed store.
    ASSERT_TRUE(write_file(std::string(c.settings) + "/inside", before));
  }
  if (c.store == Store::kFullFilesystem) {
    std::string why;
    // With a limit of 4096 bytes, the old record of 136 bytes takes up the room there is. It can
    // still be read, but a second file beside it gets no space for data.
    ASSERT_TRUE(system_->mount_tmpfs("/etc/kivo-e2e/full", 4096, false, &why)) << why;
    ASSERT_TRUE(write_file(c.settings, before));
    ASSERT_FALSE(write_file("/etc/kivo-e2e/full/probe", "x")) << "the filesystem is not full";
    // A failed write can leave an empty file behind, which would upset the directory listing
    // compared at the end.
    remove_tree("/etc/kivo-e2e/full/probe");
  }
  // The tool is ready to run and would leave its record, so a missing record means Kivo did not
  // call it.
  ASSERT_NO_FATAL_FAILURE(install_update_tool(Tool::kRuns, 0));
  ASSERT_NO_FATAL_FAILURE(start_x());

  launch({"4", c.settings});
  ASSERT_NO_FATAL_FAILURE(touch_all(shown_targets(4), distinct_samples(4, 1)));
  const Finished done = finish_kivo();

  ASSERT_TRUE(done.exited) << done.err;
  EXPECT_EQ(done.status, 1);
  EXPECT_EQ(count_lines_starting(done.out, "[Kivo] "), 1) << "stdout:\n" << done.out;
  EXPECT_NE(done.out.find(std::string("[Kivo] Calibration not saved: the settings file ") +
                          c.settings + " could not be written\n"),
            std::string::npos)
      << "stdout:\n"
      << done.out;
  EXPECT_NE(done.err.find(c.message), std::string::npos) << "stderr:\n" << done.err;
  // No flag may outlive a failed store: SettingChange would make the driver reload, CalibOK would
  // claim success and CalibStart would claim a run in progress.
  EXPECT_FALSE(exists(kSettingChange));
  EXPECT_FALSE(exists(kCalibOk));
  EXPECT_FALSE(exists(kCalibStart)) << "a run that stored nothing still looks under way";
  EXPECT_FALSE(exists(kToolRecord)) << "the update tool ran after a failed store";
  if (c.store == Store::kFullFilesystem) {
    EXPECT_EQ(describe_file(c.settings), describe_record(before))
        << "the old settings were damaged";
    // The listing must hold the settings file alone, so a temporary file left by the failed store
    // is noticed.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator("/etc/kivo-e2e/full")) {
      names.push_back(entry.path().filename());
    }
    EXPECT_EQ(names, std::vector<std::string>{"tavrix.dat"});
  } else if (c.store == Store::kDirectory) {
    EXPECT_EQ(describe_file(std::string(c.settings) + "/inside"), describe_record(before));
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(c.settings)) {
      names.push_back(entry.path().filename());
    }
    EXPECT_EQ(names, std::vector<std::string>{"inside"});
  } else {
    EXPECT_FALSE(exists(c.settings));
  }
}

INSTANTIATE_TEST_SUITE_P(, FailedStore, ::testing::ValuesIn(kFailedStores), RowName());

// ---- a settings file bind-mounted into the driver directory --------------------

// Where a kiosk image keeps tavrix.dat across reboots: its own file system.
const char kPersistentDir[] = "/etc/kivo-e2e/persistent";

// Both programs write the settings file, so both have to cope with a path that cannot be renamed
// over.
enum class Writer { kKivo, kTxdatReset };

struct BindMountedCase {
  const char* name;
  Writer writer;
};
void PrintTo(const BindMountedCase& row, std::ostream* out) { *out << row.name; }

const BindMountedCase kBindMounted[] = {
    {"kivo_calibrates", Writer::kKivo},
    {"txdat_reset", Writer::kTxdatReset},
};

class BindMountedSettings : public KivoTest, public ::testing::WithParamInterface<BindMountedCase> {};

// No rename can replace a mount point, so the record is written into the
// bind source in place, and the mount stays.
TEST_P(BindMountedSettings, IsStoredInTheBindSource) {
  const BindMountedCase& c = GetParam();
  const std::string before = recognisable_record();
  const std::string source = std::string(kPersistentDir) + "/tavrix.dat";
  std::string why;
  // Unlike the full file system above, 65536 bytes leave room for a second copy, so lack of space
  // cannot explain a failure here.
  ASSERT_TRUE(system_->mount_tmpfs(kPersistentDir, 65536, false, &why)) << why;
  ASSERT_TRUE(write_file(source, before, 0640));
  // This text lies under the mount. Finding it again at the settings path would mean the mount had
  // gone.
  ASSERT_NO_FATAL_FAILURE(store_default_settings("covered by the mount"));
  ASSERT_TRUE(system_->bind_file(source, kDefaultSettings, &why)) << why;
  struct stat bound {};
  // Inode and device of the source are noted before the write and compared with the settings path
  // afterwards. A renamed-in file would have another inode.
  ASSERT_EQ(stat(source.c_str(), &bound), 0);

  if (c.writer == Writer::kKivo) {
    ASSERT_NO_FATAL_FAILURE(start_x());
    launch({"4"});
    const std::vector<Sample> samples = distinct_samples(4, 2);
    ASSERT_NO_FATAL_FAILURE(touch_all(shown_targets(4), samples));
    const Finished done = finish_kivo();
    ASSERT_TRUE(done.exited) << "stdout:\n" << done.out << "stderr:\n" << done.err;
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_NE(done.out.find("[Kivo] calibration stored in /etc/tavrix/tavrix.dat\n"), std::string::npos) << done.out;
    // The record is read through the source here and through the mounted path below, so both names
    // must lead to the same new contents.
    EXPECT_EQ(describe_file(source), describe_record(calibrated_record(before, 4, samples)));
    expect_committed(kDefaultSettings, calibrated_record(before, 4, samples), 0640);
  } else {
    const Finished done = run_tool({program_beside_kivo("txdat"), "reset"}, "", scratch() + "/txdat-reset");
    ASSERT_TRUE(done.exited) << "stdout:\n" << done.out << "stderr:\n" << done.err;
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(done.err, "");
    EXPECT_EQ(done.out,
              "/etc/tavrix/tavrix.dat: factory settings written\n"
              "/etc/tavrix/tavrix.dat.previous: the record before them; txdat undo puts it back\n");
    // A missing file becomes an empty string, which the size check stops before single bytes are
    // indexed.
    const std::string after = read_file(source).value_or("");
    ASSERT_EQ(after.size(), kRecordSize) << describe_file(source);
    // Sealing an already sealed record must give the same bytes, so equality proves the stored
    // seal fits the contents.
    EXPECT_EQ(after, sealed_record(after)) << "the seal does not match";
    EXPECT_EQ(after[0], 4) << describe_record(after);
    // Samples start at byte 12 and take 4 bytes each, x before y, so byte 16 is the x of the
    // second one: 12 + 4 * 1.
    EXPECT_EQ(le16_at(after, 16), 2047) << "the factory corner (2047, 0) is not there";
    EXPECT_EQ(read_file(kSettingChange), "OK");
    EXPECT_EQ(file_mode(kSettingChange), 0666);
  }
  struct stat seen {};
  ASSERT_EQ(stat(kDefaultSettings, &seen), 0);
  EXPECT_EQ(seen.st_ino, bound.st_ino) << "the settings file is no longer the bind source";
  EXPECT_EQ(seen.st_dev, bound.st_dev);
  // Temporary files with a leading dot may be tried before the in-place write, and none of them
  // may remain.
  for (const std::string& name : names_in(kTavrixDir)) {
    EXPECT_NE(name[0], '.') << "left behind beside the settings: " << name;
  }
}

INSTANTIATE_TEST_SUITE_P(, BindMountedSettings, ::testing::ValuesIn(kBindMounted), RowName());

}  // namespace
}  // namespace e2e
