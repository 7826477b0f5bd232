// The plan of every ending: whether the flags come down, whether its line is
// said, the exit status, and the stop signal's way out at each stage.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "capture.h"
#include "ending.h"
#include "driver_root.h"
#include "files.h"
#include "run.h"
#include "tavrix_files.h"

namespace {

struct PlanCase {
  const char* name;
  Ending before;  // the ending the run already had (kNotYet: none)
  Ending ending;
  int stop_signal;
  bool lower_flags;
  bool say_line;
  int status;
};

const PlanCase kPlanCases[] = {
    {"escape", Ending::kNotYet, Ending::kEscape, 0, true, true, 0},
    {"window closed", Ending::kNotYet, Ending::kWindowClosed, 0, true, true, 0},
    {"stop signal", Ending::kNotYet, Ending::kSignal, SIGTERM, true, true, 128 + SIGTERM},
    {"idle limit", Ending::kNotYet, Ending::kIdle, 0, true, true, 1},
    {"touches refused", Ending::kNotYet, Ending::kTouchesRefused, 0, true, true, 1},
    {"stored", Ending::kNotYet, Ending::kStored, 0, false, false, 0},
    {"stored, a signal during the commit", Ending::kNotYet, Ending::kStored, SIGINT, false, false, 128 + SIGINT},
    {"stored unfinished", Ending::kNotYet, Ending::kStoredUnfinished, 0, false, false, 3},
    {"not stored: the commit says why", Ending::kNotYet, Ending::kNotStored, 0, true, false, 1},
    {"not stored, a signal during the commit", Ending::kNotYet, Ending::kNotStored, SIGHUP, true, false, 128 + SIGHUP},
    {"no display: the toolkit says it", Ending::kNotYet, Ending::kNoDisplay, 0, true, false, 1},
    {"display lost", Ending::kNotYet, Ending::kDisplayLost, 0, true, true, 1},
    {"request refused", Ending::kNotYet, Ending::kRequestRefused, 0, true, true, 1},
    // A late ending is said and ends Kivo, but what was stored keeps its flags.
    {"display lost after the store", Ending::kStored, Ending::kDisplayLost, 0, false, true, 1},
    {"request refused after the store", Ending::kStoredUnfinished, Ending::kRequestRefused, 0, false, true, 1},
    {"display lost after Escape", Ending::kEscape, Ending::kDisplayLost, 0, true, true, 1},
};

TEST(EndingPlan, EveryEndingLowersTheFlagsUnlessStoredAndHasItsStatus) {
  for (const PlanCase& c : kPlanCases) {
    SCOPED_TRACE(c.name);
    CalSession run;
    run.stop_signal = c.stop_signal;
    if (c.before != Ending::kNotYet) {
      ASSERT_TRUE(end_run(run, c.before));
    }
    end_run(run, c.ending);
    const EndingPlan plan = plan_ending(run, c.ending);
    EXPECT_EQ(plan.ending, c.ending);
    EXPECT_EQ(plan.lower_flags, c.lower_flags);
    EXPECT_EQ(plan.say_line, c.say_line);
    EXPECT_EQ(plan.status, c.status);
  }
}

class EndingFiles : public ::testing::Test {
 protected:
  std::string flag(const char* name) const { return root / (std::string("etc/tavrix/") + name); }
  void raise_flags() {
    ASSERT_TRUE(write_file(flag("CalibOK"), "OK"));
    ASSERT_TRUE(write_file(flag("CalibStart"), "OK"));
  }
  DriverRoot root;
};

// Carried out, the plan takes the flags down and says the ending's one line;
// a display lost after the store says its line and leaves the flags up.
TEST_F(EndingFiles, TheCarriedOutPlanLowersTheFlagsAndSaysTheLine) {
  raise_flags();
  CalSession run;
  end_run(run, Ending::kEscape);
  OutputCapture capture;
  EXPECT_EQ(carry_out(run, plan_ending(run, run.ending)), 0);
  EXPECT_EQ(capture.err(), "[Kivo] Escape pressed: calibration cancelled\n");
  EXPECT_FALSE(exists(flag("CalibOK")));
  EXPECT_FALSE(exists(flag("CalibStart")));

  raise_flags();
  CalSession stored;
  end_run(stored, Ending::kStored);
  OutputCapture lost;
  EXPECT_EQ(carry_out(stored, plan_ending(stored, Ending::kDisplayLost)), 1);
  EXPECT_EQ(lost.err(), "[Kivo] lost the display: calibration cancelled\n");
  EXPECT_TRUE(exists(flag("CalibOK")));
  EXPECT_TRUE(exists(flag("CalibStart")));
}

// Before the handshake no flag is Kivo's: a stop signal lowers none (another
// run's may be up); from the handshake on it lowers both; once stored it
// keeps them and, the commit having told, says nothing.
TEST_F(EndingFiles, TheStopSignalsWayOutFollowsTheStage) {
  CalSession run;
  run.stage = Stage::kStarting;
  QuickExit way_out = quick_exit_of(run);
  EXPECT_TRUE(way_out.remove.empty());
  ASSERT_NE(way_out.line, nullptr);
  EXPECT_EQ(way_out.line(SIGTERM), "[Kivo] stopped by signal 15 (Terminated): calibration cancelled\n");

  begin_run(run);
  way_out = quick_exit_of(run);
  EXPECT_EQ(way_out.remove, (std::vector<std::string>{flag("CalibOK"), flag("CalibStart")}));
  EXPECT_NE(way_out.line, nullptr);

  run.stage = Stage::kStoring;
  end_run(run, Ending::kStored);
  way_out = quick_exit_of(run);
  EXPECT_TRUE(way_out.remove.empty());
  EXPECT_EQ(way_out.line, nullptr);
  EXPECT_EQ(way_out.status, 128);
  EXPECT_TRUE(way_out.plus_signal);
}

}  // namespace
