// The contract between Kivo and the menu's launcher: Kivo's own code prints
// each ending the launcher must recognise, and the launcher's judgement reads
// exactly that. A rewording on either side fails here, before a kiosk finds
// that its check is never offered again.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <string>

#include "capture.h"
#include "commit.h"
#include "driver_root.h"
#include "files.h"
#include "outcome.h"
#include "run_messages.h"
#include "startup.h"
#include "stop_signals.h"
#include "tavrix_files.h"

namespace {

class KivoLines : public ::testing::Test {
 protected:
  std::string settings() const { return root / "etc/tavrix/tavrix.dat"; }

  DriverRoot root;
};

struct StoredCase {
  const char* name;
  bool record_before;
  bool previous_blocked;  // a directory where the copy for undo must go
  bool previous_kept;
};

const StoredCase kStoredCases[] = {
    {"over_a_record", true, false, true},
    {"first_of_a_fresh_file", false, false, false},
    {"the_record_before_could_not_be_kept", true, true, false},
};

// Four fresh samples, as a run holds them when its last target was touched.
CalSession four_point_run(const std::string& settings) {
  CalSession run;
  run.options.config_path = settings;
  run.options.point_count = 4;
  for (int i = 0; i < 4; ++i) {
    run.raw_x[i] = 100 + i;
    run.raw_y[i] = 200 + i;
    run.sample_new[i] = true;
  }
  return run;
}

TEST_F(KivoLines, WhatKivosCommitPrintsIsAStoredCalibrationToTheLauncher) {
  for (const StoredCase& c : kStoredCases) {
    SCOPED_TRACE(c.name);
    remove_tree(root / "etc/tavrix");
    make_dirs(root / "etc/tavrix");
    if (c.record_before) {
      ASSERT_TRUE(write_file(settings(), std::string(136, 'B')));
    }
    if (c.previous_blocked) {
      ASSERT_TRUE(make_dirs(settings() + ".previous/full"));
    }
    CalSession run = four_point_run(settings());
    OutputCapture capture;
    ASSERT_EQ(commit_calibration(run), Ending::kStored);
    // The launcher reads both streams through one pipe.
    const std::string output = capture.out() + capture.err();
    const Decision decision = decide({true, 0, 0}, output, settings());
    EXPECT_EQ(decision.next, Next::kCheck) << output;
    EXPECT_EQ(decision.previous_kept, c.previous_kept) << output;
  }
}

// A stop signal noted before the commit: Kivo says the calibration is stored
// in a line of its own. In a child, whose stop handler ends it at the latest
// a second later.
TEST_F(KivoLines, AStopSignalDuringTheCommitStillTellsTheLauncherTheCalibrationIsStored) {
  ASSERT_TRUE(write_file(settings(), std::string(136, 'B')));
  const ChildOutput child = run_in_child(
      [&] {
        take_stop_signals(QuickExit{});
        note_stop_signals();
        raise(SIGTERM);
        CalSession run = four_point_run(settings());
        commit_calibration(run);
        return 0;
      },
      true);
  ASSERT_TRUE(child.reaped);
  const std::string& output = child.text;
  ASSERT_NE(output.find(" during the commit: the calibration is stored"), std::string::npos) << output;
  const Decision decision = decide({true, 143, 0}, output, settings());
  EXPECT_EQ(decision.next, Next::kCheck) << output;
  EXPECT_TRUE(decision.previous_kept) << output;
}

TEST_F(KivoLines, KivosIdleEndingAndItsBusyLockAreToldApartByTheLauncher) {
  CalSession run;
  run.ending = Ending::kIdle;
  run.options.idle_limit_seconds = 120;
  {
    OutputCapture capture;
    say_ending(run, run.ending);
    const Decision decision = decide({true, 1, 0}, capture.out() + capture.err());
    EXPECT_EQ(decision.next, Next::kIdle) << capture.err();
  }
  tavrix::RunLock other_run;
  ASSERT_EQ(tavrix::lock_calibration(&other_run), tavrix::LockResult::kLocked);
  {
    tavrix::RunLock lock;
    tavrix::SampleNote note;
    OutputCapture capture;
    ASSERT_EQ(prepare_handshake_files(lock, note), Handshake::kBusy);
    const Decision decision = decide({true, 255, 0}, capture.out() + capture.err());
    EXPECT_EQ(decision.next, Next::kBusy) << capture.out();
  }
  tavrix::release_run_lock(other_run);
}

}  // namespace
