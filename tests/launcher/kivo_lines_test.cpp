// The contract between Kivo and the menu's launcher: Kivo's own code prints
// each ending the launcher must recognise, and the launcher's judgement reads
// exactly that. A rewording on either side fails here, before a kiosk finds
// that its check is never offered again.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "capture.h"
#include "commit.h"
#include "files.h"
#include "outcome.h"
#include "run_messages.h"
#include "startup.h"
#include "tavrix_files.h"

namespace {

class KivoLines : public ::testing::Test {
 protected:
  void SetUp() override {
    make_dirs(root / "etc/tavrix");
    tavrix::set_file_root_for_testing(root.path());
  }
  void TearDown() override { tavrix::set_file_root_for_testing(""); }
  std::string settings() const { return root / "etc/tavrix/tavrix.dat"; }

  TempDir root;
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
    CalSession run;
    run.config_path = settings();
    run.point_count = 4;
    for (int i = 0; i < 4; ++i) {
      run.raw_x[i] = 100 + i;
      run.raw_y[i] = 200 + i;
      run.sample_new[i] = true;
    }
    OutputCapture capture;
    ASSERT_TRUE(commit_calibration(run));
    // The launcher reads both streams through one pipe.
    const std::string output = capture.out() + capture.err();
    const Decision decision = decide({true, 0, 0}, output, settings());
    EXPECT_EQ(decision.next, Next::kCheck) << output;
    EXPECT_EQ(decision.previous_kept, c.previous_kept) << output;
  }
}

TEST_F(KivoLines, KivosIdleEndingAndItsBusyLockAreToldApartByTheLauncher) {
  CalSession run;
  run.ending = Ending::kIdle;
  run.idle_limit_seconds = 120;
  {
    OutputCapture capture;
    say_ending(run);
    const Decision decision = decide({true, 1, 0}, capture.out() + capture.err());
    EXPECT_EQ(decision.next, Next::kIdle) << capture.err();
  }
  tavrix::RunLock other_run;
  ASSERT_EQ(tavrix::lock_calibration(&other_run), tavrix::LockResult::kLocked);
  {
    tavrix::SampleNote note;
    OutputCapture capture;
    ASSERT_EQ(prepare_handshake_files(note), Handshake::kBusy);
    const Decision decision = decide({true, 255, 0}, capture.out() + capture.err());
    EXPECT_EQ(decision.next, Next::kBusy) << capture.out();
  }
  tavrix::release_run_lock(other_run);
}

}  // namespace
