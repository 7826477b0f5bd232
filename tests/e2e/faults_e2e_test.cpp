// The shipped Kivo against a driver side that misbehaves: unusable sample
// files, a flood of clicks, and an X server that dies mid-run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <sstream>
#include <thread>

#include "harness.h"
#include "kivo_fixture.h"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::string_literals;

const char kShortSample[] =
    "[Kivo] In file Kivo, function read_tavrix_data: error or return less than expected data";

int count_lines(const std::string& text, const std::string& wanted, bool prefix = false) {
  int count = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (prefix ? line.compare(0, wanted.size(), wanted) == 0 : line == wanted) ++count;
  }
  return count;
}

// ---- sample files the driver should never have written ----------------------

enum class Kind { kBytes, kFifo, kDirectory };

struct SampleFileCase {
  const char* name;
  Kind kind;
  std::string (*bytes)();
  long x, y;     // what a target touched with this file stores; 0, 0: no sample
  long aux;      // the aux code after reading it (1, the good samples', when unread)
  int messages;  // short-read diagnostics per read
};
void PrintTo(const SampleFileCase& row, std::ostream* out) { *out << row.name; }

std::string none() { return ""; }

constexpr size_t kHuge = 10u << 20;

const SampleFileCase kSampleFileCases[] = {
    {"huge_after_a_sample", Kind::kBytes, [] { return "2100 2200 3\n"s + std::string(kHuge, '#'); },
     2100, 2200, 3, 0},
    {"huge_number", Kind::kBytes, [] { return std::string(kHuge, '7'); }, 0, 0, 1, 2},
    {"binary", Kind::kBytes,
     [] {
       std::mt19937 noise(20240601);
       std::string bytes = "\177ELF";
       for (int i = 0; i < 65536; ++i) bytes += static_cast<char>(noise());
       return bytes;
     },
     0, 0, 1, 0},
    {"nul_before_the_numbers", Kind::kBytes, [] { return "\0\0 2100 2200 3\n"s; }, 0, 0, 1, 0},
    {"nul_before_the_aux_code", Kind::kBytes, [] { return "2100 2200\0 3\n"s; }, 2100, 2200, 1, 0},
    {"x_beyond_32_bits", Kind::kBytes, [] { return "4294967296 2200 3\n"s; }, 0, 0, 3, 0},
    {"y_beyond_64_bits", Kind::kBytes, [] { return "2100 99999999999999999999 3\n"s; }, 0, 0, 3, 0},
    {"negative_x", Kind::kBytes, [] { return "-3 250 2\n"s; }, 0, 0, 2, 0},
    {"largest_32_bit_number", Kind::kBytes, [] { return "2147483647 2200 3\n"s; }, 2147483647, 2200,
     3, 0},
    {"fifo", Kind::kFifo, none, 0, 0, 1, 0},
    {"directory", Kind::kDirectory, none, 0, 0, 1, 0},
};

class SampleFile : public KivoTest, public ::testing::WithParamInterface<SampleFileCase> {};

// Targets 2 and 4 are touched with the odd file, 1 and 3 with good samples.
// Neither kind of file hangs the run, and a file that still holds a sample
// gives it to its target. One that holds none is asked again: target 2,
// touched again with a good sample, counts; target 4 gets the odd file three
// times in a row, which ends the run with nothing stored.
TEST_P(SampleFile, GivesItsTargetWhatItHoldsOrNothingIsStored) {
  const SampleFileCase& c = GetParam();
  const bool holds_a_sample = c.x > 0 && c.y > 0;
  const std::string odd_bytes = c.bytes();
  const std::string before = recognisable_record();
  ASSERT_NO_FATAL_FAILURE(store_default_settings(before));
  ASSERT_NO_FATAL_FAILURE(start_x());

  const std::vector<Point> targets = shown_targets(4);
  const Sample odd{c.x, c.y, c.aux};
  const std::vector<Sample> good{{1000, 4000, 1}, {1101, 4203, 1}, {1202, 4406, 1}, {}};
  auto put_odd_file = [&] {
    remove_tree(kCalibData);
    if (c.kind == Kind::kBytes) {
      ASSERT_TRUE(write_file(kCalibData, odd_bytes));
    } else if (c.kind == Kind::kFifo) {
      ASSERT_EQ(mkfifo(kCalibData, 0644), 0);
    } else {
      ASSERT_TRUE(make_dirs(kCalibData));
    }
  };
  launch({"4"});
  ASSERT_TRUE(wait_first_frame(targets[0]));
  for (size_t k = 0; k < targets.size(); ++k) {
    ASSERT_TRUE(wait_resting(targets[k])) << "the mark never came to rest at target " << k;
    ASSERT_TRUE(kivo_->running()) << "Kivo ended before target " << k;
    const int number = static_cast<int>(k) + 1;
    if (k % 2 == 0) {
      remove_tree(kCalibData);
      ASSERT_NO_FATAL_FAILURE(touch(targets[k], good[k]));
      continue;
    }
    ASSERT_NO_FATAL_FAILURE(put_odd_file());
    if (holds_a_sample) {
      ASSERT_TRUE(click(display_name(), targets[k].x, targets[k].y));
    } else if (k == 1) {
      ASSERT_NO_FATAL_FAILURE(touch_refused(targets[k], number, 1));
      remove_tree(kCalibData);
      ASSERT_NO_FATAL_FAILURE(touch(targets[k], good[k]));
    } else {
      ASSERT_NO_FATAL_FAILURE(touch_refused(targets[k], number, 1));
      ASSERT_NO_FATAL_FAILURE(put_odd_file());
      ASSERT_NO_FATAL_FAILURE(touch_refused(targets[k], number, 2));
      ASSERT_NO_FATAL_FAILURE(put_odd_file());
      ASSERT_TRUE(click(display_name(), targets[k].x, targets[k].y));
    }
  }
  const Finished done = finish_kivo();

  ASSERT_TRUE(done.exited) << "stdout:\n" << done.out << "stderr:\n" << done.err;
  if (holds_a_sample) {
    EXPECT_EQ(count_lines(done.out, kShortSample), 2 * c.messages) << done.out;
    EXPECT_EQ(done.status, 0) << done.err;
    const std::vector<Sample> stored{good[0], odd, good[2], odd};
    expect_committed(kDefaultSettings, calibrated_record(before, 4, stored), 0644);
    EXPECT_EQ(count_lines(done.out, "[Kivo] calibration stored in /etc/tavrix/tavrix.dat"), 1) << done.out;
    EXPECT_EQ(count_lines(done.out, "[Kivo]", true), 2 * c.messages + 1) << done.out;
    return;
  }
  // The odd file was read at four touches: once at target 2, three times at 4.
  EXPECT_EQ(count_lines(done.out, kShortSample), 4 * c.messages) << done.out;
  EXPECT_EQ(done.status, 1) << done.err;
  EXPECT_EQ(count_lines(done.out, ask_again_line(2)), 1) << done.out;
  EXPECT_EQ(count_lines(done.out, ask_again_line(4)), 2) << done.out;
  EXPECT_EQ(count_lines(done.out, three_refusals_line(4)), 1) << done.out;
  EXPECT_EQ(count_lines(done.out, "[Kivo]", true), 4 * c.messages + 4) << done.out;
  EXPECT_EQ(read_file(kDefaultSettings), before);
  EXPECT_FALSE(exists(kSettingChange));
  EXPECT_FALSE(exists(kCalibOk));
  EXPECT_FALSE(exists(kCalibStart));
}

INSTANTIATE_TEST_SUITE_P(, SampleFile, ::testing::ValuesIn(kSampleFileCases), RowName());

// ---- clicks and a dying display ----------------------------------------------

class Faults : public KivoTest {};

// A hundred clicks within a second fall into the glide that the first one
// starts: the run goes on at the next target, one sample per target.
TEST_F(Faults, AFloodOfClicksTakesOneSample) {
  const std::string before = recognisable_record();
  ASSERT_NO_FATAL_FAILURE(store_default_settings(before));
  ASSERT_NO_FATAL_FAILURE(start_x());
  launch({"4"});
  const std::vector<Point> targets = shown_targets(4);
  const std::vector<Sample> samples = distinct_samples(4, 3);
  ASSERT_TRUE(wait_first_frame(targets[0]));
  ASSERT_TRUE(wait_resting(targets[0]));

  ASSERT_TRUE(write_driver_sample(samples[0].x, samples[0].y, samples[0].aux));
  const auto flood_began = Clock::now();
  Child flood({"xdotool", "mousemove", std::to_string(targets[0].x), std::to_string(targets[0].y),
               "click", "--repeat", "100", "--delay", "5", "1"},
              {{"DISPLAY", display_name()}}, scratch() + "/flood");
  // Once the mark has left, the first click is taken; a sample that any later
  // click took instead would show in the record.
  ASSERT_TRUE(wait_until([&] { return area_white(display(), targets[0].x, targets[0].y, 2); },
                         Millis(3000)));
  ASSERT_TRUE(write_driver_sample(9999, 9999, 0));
  const Finished flooded = flood.finish(Millis(5000));
  const auto flood_took = std::chrono::duration_cast<Millis>(Clock::now() - flood_began);
  ASSERT_TRUE(flooded.exited && flooded.status == 0) << flooded.err;
  // A click after the glide would rightly count for the next target.
  ASSERT_LT(flood_took.count(), 1400) << "the flood outlasted the glide; the test cannot tell";

  for (size_t k = 1; k < targets.size(); ++k) {
    ASSERT_TRUE(wait_resting(targets[k])) << "target " << k;
    ASSERT_TRUE(kivo_->running()) << "the flood used up target " << k;
    ASSERT_NO_FATAL_FAILURE(touch(targets[k], samples[k]));
  }
  const Finished done = finish_kivo();

  ASSERT_TRUE(done.exited) << done.err;
  EXPECT_EQ(done.status, 0) << done.err;
  expect_committed(kDefaultSettings, calibrated_record(before, 4, samples), 0644);
}

// The display goes away while Kivo waits at the second target: the server is
// killed, or the window or its client (xkill, xdotool windowkill). That is a
// cancel: the flags go, the settings stay exactly as they were.
enum class DisplayLoss { kServerKilled, kWindowKilled, kClientKilled };

struct LostDisplayCase {
  const char* name;
  DisplayLoss loss;
};
void PrintTo(const LostDisplayCase& row, std::ostream* out) { *out << row.name; }

const LostDisplayCase kLostDisplays[] = {
    {"x_server_killed", DisplayLoss::kServerKilled},
    {"window_killed_by_xdotool", DisplayLoss::kWindowKilled},
    {"client_killed_by_xkill", DisplayLoss::kClientKilled},
};

class LostDisplay : public KivoTest, public ::testing::WithParamInterface<LostDisplayCase> {};

TEST_P(LostDisplay, IsACancelThatSaysSo) {
  const LostDisplayCase& c = GetParam();
  const std::string before = recognisable_record();
  ASSERT_TRUE(make_dirs(kTavrixDir, 0775));
  ASSERT_TRUE(write_file(kDefaultSettings, before, 0640));
  ASSERT_NO_FATAL_FAILURE(start_x());
  launch({"4"});
  const std::vector<Point> targets = shown_targets(4);
  ASSERT_TRUE(wait_first_frame(targets[0]));
  ASSERT_TRUE(wait_resting(targets[0]));
  ASSERT_NO_FATAL_FAILURE(touch(targets[0], Sample{1500, 1600, 1}));
  ASSERT_TRUE(wait_resting(targets[1]));
  // A CalibOK that turned up during the run goes with the cancel too.
  ASSERT_TRUE(write_file(kCalibOk, "OK", 0666));

  const Window window = wait_kivo_window();
  ASSERT_NE(window, 0u);
  const std::string id = std::to_string(window);
  switch (c.loss) {
    case DisplayLoss::kServerKilled:
      x_->kill_server();
      x_.reset();
      break;
    case DisplayLoss::kWindowKilled:
      ASSERT_TRUE(run_tool({"xdotool", "windowkill", id}, display_name(), scratch() + "/windowkill").exited);
      break;
    case DisplayLoss::kClientKilled:
      ASSERT_TRUE(run_tool({"xkill", "-id", id}, display_name(), scratch() + "/xkill").exited);
      break;
  }
  const Finished done = finish_kivo(Millis(10000));

  ASSERT_TRUE(done.exited) << "still running, or ended by signal " << done.signal << "; stderr:\n"
                           << done.err;
  EXPECT_EQ(done.status, 1);
  EXPECT_EQ(done.err, "[Kivo] lost the display: calibration cancelled\n");
  EXPECT_EQ(describe_file(kDefaultSettings), describe_record(before));
  EXPECT_EQ(file_mode(kDefaultSettings), 0640);
  EXPECT_FALSE(exists(kCalibStart)) << "the driver is left in calibration mode";
  EXPECT_FALSE(exists(kCalibOk));
  EXPECT_FALSE(exists(kSettingChange));
  EXPECT_EQ(names_in(kTavrixDir), (std::vector<std::string>{"CalibData", "kivo.lock", "tavrix.dat"}));
}

INSTANTIATE_TEST_SUITE_P(, LostDisplay, ::testing::ValuesIn(kLostDisplays), RowName());

// ---- steps of the commit that cannot be done --------------------------------

const char kVictim[] = "/etc/kivo-e2e/victim";

// Lines of `text` that begin with `start` and end with `end`.
std::vector<std::string> lines_between(const std::string& text, const std::string& start,
                                       const std::string& end = "") {
  std::vector<std::string> found;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.size() >= start.size() + end.size() && line.compare(0, start.size(), start) == 0 &&
        line.compare(line.size() - end.size(), end.size(), end) == 0) {
      found.push_back(line);
    }
  }
  return found;
}

enum class Blocker { kDirectory, kForeignLink, kPlainFile };

struct SkippedStepCase {
  const char* name;
  Blocker blocker;
  const char* at;
  const char* says;  // the start of the one line on stderr; a reason follows
  int status;        // 3 for a flag that stayed down: stored, but a step after the store failed
};
void PrintTo(const SkippedStepCase& row, std::ostream* out) { *out << row.name; }

const SkippedStepCase kSkippedSteps[] = {
    {"directory_at_setting_change", Blocker::kDirectory, kSettingChange,
     "[Kivo] cannot raise /etc/tavrix/SettingChange: ", 3},
    {"link_at_setting_change", Blocker::kForeignLink, kSettingChange,
     "[Kivo] cannot raise /etc/tavrix/SettingChange: ", 3},
    {"directory_at_calib_ok", Blocker::kDirectory, kCalibOk,
     "[Kivo] cannot raise /etc/tavrix/CalibOK: ", 3},
    {"link_at_calib_ok", Blocker::kForeignLink, kCalibOk,
     "[Kivo] cannot raise /etc/tavrix/CalibOK: ", 3},
    {"tool_of_mode_0644", Blocker::kPlainFile, kUpdateTool,
     "[Kivo] cannot run /usr/sbin/tx-update: ", 0},
    {"directory_at_the_tool", Blocker::kDirectory, kUpdateTool,
     "[Kivo] cannot run /usr/sbin/tx-update: ", 0},
};

void plant(Blocker blocker, const char* at) {
  switch (blocker) {
    case Blocker::kDirectory:
      ASSERT_TRUE(make_dirs(at));
      ASSERT_TRUE(write_file(std::string(at) + "/inside", "kept"));
      break;
    case Blocker::kForeignLink:
      ASSERT_NO_FATAL_FAILURE(plant_foreign_link(kVictim, at));
      break;
    case Blocker::kPlainFile:
      ASSERT_TRUE(write_file(at, recording_tool(), 0644));
      break;
  }
}

class SkippedStep : public KivoTest, public ::testing::WithParamInterface<SkippedStepCase> {};

// The record is stored all the same, and the person is told which step was
// skipped and why. A flag that stayed down is a step after the store that
// failed (exit 3); a tool that would not start leaves the status as without it.
TEST_P(SkippedStep, IsNamedOnStandardError) {
  const SkippedStepCase& c = GetParam();
  const std::string before = recognisable_record();
  ASSERT_NO_FATAL_FAILURE(store_default_settings(before));
  ASSERT_TRUE(write_file(kVictim, "precious", 0600));
  // Start-up clears a stale CalibOK, so that one is planted while the run goes on.
  const bool during_the_run = std::string(c.at) == kCalibOk;
  if (!during_the_run) {
    ASSERT_NO_FATAL_FAILURE(plant(c.blocker, c.at));
  }
  ASSERT_NO_FATAL_FAILURE(start_x());

  launch({"4"});
  const std::vector<Point> targets = shown_targets(4);
  const std::vector<Sample> samples = distinct_samples(4, 1);
  ASSERT_TRUE(wait_first_frame(targets[0]));
  if (during_the_run) {
    ASSERT_NO_FATAL_FAILURE(plant(c.blocker, c.at));
  }
  const std::string blocker_before = file_state(c.at);
  const std::string victim_before = file_state(kVictim);
  ASSERT_NO_FATAL_FAILURE(touch_all(targets, samples));
  const Finished done = finish_kivo();

  ASSERT_TRUE(done.exited) << "stdout:\n" << done.out << "stderr:\n" << done.err;
  EXPECT_EQ(done.status, c.status) << done.err;
  EXPECT_EQ(describe_file(kDefaultSettings),
            describe_record(calibrated_record(before, 4, samples)));
  const std::vector<std::string> said = lines_between(done.err, c.says);
  ASSERT_EQ(said.size(), 1u) << "stderr:\n" << done.err;
  EXPECT_GT(said[0].size(), strlen(c.says)) << "no reason given: " << said[0];
  EXPECT_EQ(lines_between(done.err, "[Kivo] cannot ").size(), 1u) << "stderr:\n" << done.err;
  EXPECT_EQ(file_state(c.at), blocker_before);
  EXPECT_EQ(file_state(kVictim), victim_before);
  EXPECT_EQ(read_file(kVictim), "precious");
  EXPECT_EQ(read_file(kCalibStart), "OK");
  for (const char* flag : {kCalibOk, kSettingChange}) {
    if (std::string(flag) == c.at) continue;
    EXPECT_EQ(read_file(flag), "OK") << flag;
    EXPECT_EQ(file_mode(flag), 0666) << flag;
  }
  EXPECT_FALSE(exists(kToolRecord)) << "the update tool ran";
}

INSTANTIATE_TEST_SUITE_P(, SkippedStep, ::testing::ValuesIn(kSkippedSteps), RowName());

// txdat reset stores through the same store, and names the flag it could not
// raise with its own tag; the driver does not reload without it, so the
// status says the job was not done.
TEST_F(Faults, TxdatResetNamesAFlagItCannotRaise) {
  ASSERT_NO_FATAL_FAILURE(store_default_settings(recognisable_record()));
  ASSERT_NO_FATAL_FAILURE(plant(Blocker::kDirectory, kSettingChange));
  const std::string blocker_before = file_state(kSettingChange);

  const Finished done = run_tool({program_beside_kivo("txdat"), "reset"}, "", scratch() + "/txdat-reset");
  ASSERT_TRUE(done.exited) << "stdout:\n" << done.out << "stderr:\n" << done.err;
  EXPECT_EQ(done.status, 1) << done.err;
  EXPECT_EQ(done.err, "txdat: cannot raise /etc/tavrix/SettingChange: Is a directory\n");
  EXPECT_EQ(done.out,
            "/etc/tavrix/tavrix.dat: factory settings written\n"
            "/etc/tavrix/tavrix.dat.previous: the record before them; txdat undo puts it back\n");
  EXPECT_NE(describe_file(kDefaultSettings), describe_record(recognisable_record()));
  EXPECT_EQ(file_state(kSettingChange), blocker_before);
}

// ---- a damaged record in the settings file ----------------------------------

struct DamagedRecordCase {
  const char* name;
  std::string (*bytes)();
  bool damaged;
};
void PrintTo(const DamagedRecordCase& row, std::ostream* out) { *out << row.name; }

const DamagedRecordCase kDamagedRecords[] = {
    {"wrong_crc", [] { return recognisable_record(); }, true},
    {"only_100_bytes", [] { return recognisable_record().substr(0, 100); }, true},
    {"sound_record", [] { return sealed_record(recognisable_record()); }, false},
};

class DamagedRecord : public KivoTest, public ::testing::WithParamInterface<DamagedRecordCase> {};

// The driver's real settings may be in a damaged record, so they are carried
// over as read; the person is told the record was damaged.
TEST_P(DamagedRecord, IsNamedAndItsSettingsCarriedOver) {
  const DamagedRecordCase& c = GetParam();
  const std::string bytes = c.bytes();
  ASSERT_NO_FATAL_FAILURE(store_default_settings(bytes));
  ASSERT_NO_FATAL_FAILURE(start_x());

  launch({"4"});
  const std::vector<Sample> samples = distinct_samples(4, 3);
  ASSERT_NO_FATAL_FAILURE(touch_all(shown_targets(4), samples));
  const Finished done = finish_kivo();

  ASSERT_TRUE(done.exited) << "stdout:\n" << done.out << "stderr:\n" << done.err;
  EXPECT_EQ(done.status, 0) << done.err;
  std::string carried = bytes;
  carried.resize(kRecordSize, '\0');
  expect_committed(kDefaultSettings, calibrated_record(carried, 4, samples), 0644);
  const std::vector<std::string> warnings =
      lines_between(done.err, "[Kivo] warning: /etc/tavrix/tavrix.dat held a damaged record (",
                    "); its other settings were kept as read");
  EXPECT_EQ(warnings.size(), c.damaged ? 1u : 0u) << "stderr:\n" << done.err;
  if (!c.damaged) {
    EXPECT_EQ(done.err.find("damaged"), std::string::npos) << "stderr:\n" << done.err;
  }
}

INSTANTIATE_TEST_SUITE_P(, DamagedRecord, ::testing::ValuesIn(kDamagedRecords), RowName());

// ---- settings paths that no open could follow -------------------------------

const char kLinkDir[] = "/etc/kivo-e2e/links";

struct LinkTrapCase {
  const char* name;
  int chain;  // links in a chain ending at a file; 0 for a loop of two
};
void PrintTo(const LinkTrapCase& row, std::ostream* out) { *out << row.name; }

const LinkTrapCase kLinkTraps[] = {
    {"loop_of_two_links", 0},
    {"chain_of_41_links", 41},
};

class LinkTrap : public KivoTest, public ::testing::WithParamInterface<LinkTrapCase> {};

TEST_P(LinkTrap, CannotBeWrittenAndStaysAsItWas) {
  const LinkTrapCase& c = GetParam();
  const std::string before = recognisable_record();
  ASSERT_TRUE(make_dirs(kTavrixDir, 0775));
  ASSERT_TRUE(make_dirs(kLinkDir));
  std::string settings;
  if (c.chain == 0) {
    settings = std::string(kLinkDir) + "/a";
    ASSERT_EQ(symlink("b", settings.c_str()), 0);
    ASSERT_EQ(symlink("a", (std::string(kLinkDir) + "/b").c_str()), 0);
  } else {
    settings = std::string(kLinkDir) + "/link-0";
    for (int i = 0; i < c.chain; ++i) {
      const std::string next = i + 1 < c.chain ? "link-" + std::to_string(i + 1) : "real.dat";
      ASSERT_EQ(
          symlink(next.c_str(), (std::string(kLinkDir) + "/link-" + std::to_string(i)).c_str()), 0);
    }
    ASSERT_TRUE(write_file(std::string(kLinkDir) + "/real.dat", before, 0640));
  }
  const std::string states_before = states_in(kLinkDir);
  ASSERT_NO_FATAL_FAILURE(start_x());

  launch({"4", settings});
  ASSERT_NO_FATAL_FAILURE(touch_all(shown_targets(4), distinct_samples(4, 1)));
  const Finished done = finish_kivo();

  ASSERT_TRUE(done.exited) << "stdout:\n" << done.out << "stderr:\n" << done.err;
  EXPECT_EQ(done.status, 1) << done.err;
  // Refused at the read, before anything is written.
  EXPECT_NE(done.err.find("[TAVRIX] Config file " + settings + " does not exist !\n[Kivo] cannot read " + settings +
                          ": too many levels of symbolic links\n"),
            std::string::npos)
      << "stderr:\n"
      << done.err;
  EXPECT_EQ(done.err.find("Cannot write"), std::string::npos) << "stderr:\n" << done.err;
  EXPECT_NE(done.out.find("[Kivo] Calibration not saved: the settings file " + settings + " could not be read\n"),
            std::string::npos)
      << "stdout:\n"
      << done.out;
  EXPECT_EQ(states_in(kLinkDir), states_before);
  EXPECT_FALSE(exists(kSettingChange));
  EXPECT_FALSE(exists(kCalibOk));
  EXPECT_FALSE(exists(kCalibStart));
}

INSTANTIATE_TEST_SUITE_P(, LinkTrap, ::testing::ValuesIn(kLinkTraps), RowName());

// ---- a commit killed half-way, and the tool it hands over to ------------------

class Commit : public KivoTest {};

// strace kills Kivo as it is about to rename the written record into place
// (the second rename: the first puts the kept previous record beside it).
// The old record stays, and whatever the killed run left beside it is gone
// once the next run has committed.
TEST_F(Commit, KilledBeforeTheRenameLeavesNothingAfterTheNextRun) {
  const std::string before = recognisable_record();
  ASSERT_NO_FATAL_FAILURE(store_default_settings(before));
  ASSERT_NO_FATAL_FAILURE(start_x());

  launch_under({"strace", "-f", "-o", "/dev/null", "-e", "quiet=all", "-e",
                "inject=rename,renameat,renameat2:error=EIO:signal=SIGKILL:when=2"},
               {"4"});
  ASSERT_NO_FATAL_FAILURE(touch_all(shown_targets(4), distinct_samples(4, 1)));
  const Finished killed = finish_kivo();
  ASSERT_TRUE((!killed.exited && killed.signal == SIGKILL) ||
              (killed.exited && killed.status == 137))
      << "Kivo was not killed at a rename; exit " << killed.status << ", stderr:\n"
      << killed.err;
  EXPECT_EQ(describe_file(kDefaultSettings), describe_record(before));
  const std::vector<std::string> left = names_in(kTavrixDir);
  // The kill must have left a temporary, or the next run has nothing to clear.
  ASSERT_TRUE(std::any_of(left.begin(), left.end(),
                          [](const std::string& name) { return name.rfind(".tavrix.dat.", 0) == 0; }))
      << "the killed run left no temporary file";

  launch({"4"});
  const std::vector<Sample> samples = distinct_samples(4, 2);
  ASSERT_NO_FATAL_FAILURE(touch_all(shown_targets(4), samples));
  const Finished done = finish_kivo();

  ASSERT_TRUE(done.exited) << "stdout:\n" << done.out << "stderr:\n" << done.err;
  EXPECT_EQ(done.status, 0) << done.err;
  expect_committed(kDefaultSettings, calibrated_record(before, 4, samples), 0644);
  std::string after_the_kill;
  for (const std::string& name : left) after_the_kill += " " + name;
  EXPECT_EQ(names_in(kTavrixDir), (std::vector<std::string>{"CalibData", "CalibOK", "CalibStart", "SettingChange",
                                                            "kivo.lock", "tavrix.dat", "tavrix.dat.previous"}))
      << "after the killed run:" << after_the_kill;
}

// The tool replaces Kivo's process, so it inherits what the toolkit changed:
// it must find SIGPIPE and every other signal at its default, and no
// descriptor beyond the standard three, also when whoever started Kivo left
// one open without close-on-exec (fd 7, on a file only root may read).
struct ToolStartCase {
  const char* name;
  bool fd_7_inherited;
  bool signals_blocked;  // whoever starts Kivo may leave signals blocked
};
void PrintTo(const ToolStartCase& row, std::ostream* out) { *out << row.name; }

const ToolStartCase kToolStarts[] = {
    {"nothing_inherited", false, false},
    {"fd_7_inherited_on_a_root_only_file", true, false},
    {"signals_blocked", false, true},
};

class ToolStart : public KivoTest, public ::testing::WithParamInterface<ToolStartCase> {};

TEST_P(ToolStart, TheUpdateToolStartsClean) {
  const ToolStartCase& c = GetParam();
  const char kToolView[] = "/etc/kivo-e2e/tool-view";
  const char kRootOnly[] = "/etc/kivo-e2e/root-only";
  keep_descriptors_from_children();
  ASSERT_TRUE(write_file(kRootOnly, "secret\n", 0600));
  const std::string before = recognisable_record();
  ASSERT_NO_FATAL_FAILURE(store_default_settings(before));
  // ls opens one descriptor of its own for the listing. bash, since dash
  // clears the signal mask it starts with and so would hide one left blocked.
  ASSERT_TRUE(write_file(kUpdateTool,
                         std::string("#!/bin/bash\n{\n") +
                             "  grep '^SigIgn:' /proc/self/status\n"
                             "  echo \"fds: $(ls /proc/self/fd | tr '\\n' ' ')\"\n"
                             "  { yes | head -n 1 > /dev/null; } 2>&1\n"
                             "  grep '^SigBlk:' /proc/self/status\n"
                             "} > " +
                             kToolView + " 2>&1\nexit 5\n",
                         0755));
  ASSERT_NO_FATAL_FAILURE(start_x());

  if (c.fd_7_inherited) {
    launch_under({"sh", "-c", std::string("exec 7<") + kRootOnly + "; exec \"$@\"", "sh"}, {"4"});
  } else if (c.signals_blocked) {
    launch_under({"python3", "-c",
                  "import os, signal, sys\n"
                  "signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGUSR1, signal.SIGUSR2})\n"
                  "os.execv(sys.argv[1], sys.argv[1:])\n"},
                 {"4"});
  } else {
    launch({"4"});
  }
  if (c.fd_7_inherited) {
    // Kivo itself had it: the shell handed it over. Asked while Kivo draws, as
    // after the last touch the process may already be the tool.
    ASSERT_TRUE(wait_first_frame(shown_targets(4)[0]));
    EXPECT_TRUE(exists("/proc/" + std::to_string(kivo_->pid()) + "/fd/7"));
  }
  const std::vector<Sample> samples = distinct_samples(4, 1);
  ASSERT_NO_FATAL_FAILURE(touch_all(shown_targets(4), samples));
  const Finished done = finish_kivo();

  ASSERT_TRUE(done.exited) << "stdout:\n" << done.out << "stderr:\n" << done.err;
  EXPECT_EQ(done.status, 5) << "the tool did not take over; stderr:\n" << done.err;
  expect_committed(kDefaultSettings, calibrated_record(before, 4, samples), 0644);
  const std::string view = read_file(kToolView).value_or("(the tool left nothing)");
  std::istringstream lines(view);
  std::string ignored, fds, pipe_line;
  std::getline(lines, ignored);
  std::getline(lines, fds);
  EXPECT_EQ(ignored, "SigIgn:\t0000000000000000") << view;
  EXPECT_EQ(fds, "fds: 0 1 2 3 ") << view;
  EXPECT_NE(view.find("SigBlk:\t0000000000000000"), std::string::npos) << "a signal is blocked:\n" << view;
  // With SIGPIPE ignored, yes would say "Broken pipe" here.
  EXPECT_EQ(view.find("Broken pipe"), std::string::npos) << view;
}

INSTANTIATE_TEST_SUITE_P(, ToolStart, ::testing::ValuesIn(kToolStarts), RowName());

// A stop signal while the commit writes (strace holds the rename of the
// record, after the kept previous one, for two seconds): it waits for the
// record and the flags, then the run ends with its status and says so, and
// no update tool starts.
TEST_F(Commit, AStopSignalDuringTheCommitWaitsForTheRecordAndStartsNoTool) {
  const std::string before = recognisable_record();
  ASSERT_NO_FATAL_FAILURE(store_default_settings(before));
  ASSERT_TRUE(write_file(kUpdateTool, recording_tool(), 0755));
  ASSERT_NO_FATAL_FAILURE(start_x());

  launch_under({"strace", "-f", "-o", "/dev/null", "-e", "quiet=all", "-e",
                "inject=rename,renameat,renameat2:delay_enter=2000000:when=2"},
               {"4"});
  const pid_t kivo = wrapped_kivo_pid();
  ASSERT_GT(kivo, 0) << "strace started no Kivo: " << kivo_->finish(Millis(0)).err;
  const std::vector<Point> targets = shown_targets(4);
  const std::vector<Sample> samples = distinct_samples(4, 1);
  ASSERT_NO_FATAL_FAILURE(touch_all(targets, samples));
  // The last release is being committed: its temporary is written and the rename is held.
  ASSERT_TRUE(wait_until(
      [] {
        const std::vector<std::string> names = names_in(kTavrixDir);
        return std::any_of(names.begin(), names.end(),
                           [](const std::string& name) { return name.rfind(".tavrix.dat.", 0) == 0; });
      },
      Millis(5000), Millis(5)))
      << "the commit never wrote its temporary";
  ASSERT_EQ(kill(kivo, SIGTERM), 0);
  const Finished done = finish_kivo();

  ASSERT_TRUE(done.exited) << "stdout:\n" << done.out << "stderr:\n" << done.err;
  EXPECT_EQ(done.status, 143) << done.err;
  expect_committed(kDefaultSettings, calibrated_record(before, 4, samples), 0644);
  EXPECT_FALSE(exists(kToolRecord)) << "the update tool ran";
  EXPECT_NE(done.err.find("[Kivo] stopped by signal 15 (Terminated) during the commit: the calibration is stored, "
                          "/usr/sbin/tx-update is not started\n"),
            std::string::npos)
      << done.err;
}

}  // namespace
}  // namespace e2e
