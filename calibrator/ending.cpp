// The plan of a run's ending, carried out, and the stop signal's way out.
#include "ending.h"

#include <unistd.h>

#include <cstdio>

#include "exit_status.h"
#include "run_messages.h"
#include "startup.h"
#include "tavrix_files.h"

// Splits the end of a run into a decision and its effects: plan_ending only reads the run, and
// carry_out then lowers the flags, prints, and hands back the status without exiting.
// quick_exit_of applies the same flag rule ahead of time, for a stop signal. Both the ending
// already recorded in the run and the new one count, so a stored record keeps its flags whichever
// of the two says so.
bool flags_come_down(const CalSession& run, Ending ending) {
  return run.stage != Stage::kStarting && !is_stored(run.ending) && !is_stored(ending);
}

EndingPlan plan_ending(const CalSession& run, Ending ending) {
  EndingPlan plan;
  plan.ending = ending;
  plan.lower_flags = flags_come_down(run, ending);
  switch (ending) {
    case Ending::kEscape:
    case Ending::kWindowClosed:
    case Ending::kSignal:
    case Ending::kIdle:
    case Ending::kTouchesRefused:
    case Ending::kDisplayLost:
    case Ending::kRequestRefused:
      plan.say_line = true;
      break;
    case Ending::kNotYet:
    case Ending::kStored:
    case Ending::kStoredUnfinished:
    case Ending::kNotStored:  // the commit said why
    case Ending::kNoDisplay:  // the toolkit's words
      break;
  }
  plan.status = exit_status_of(ending, run.stop_signal);
  return plan;
}

int carry_out(const CalSession& run, const EndingPlan& plan) {
  if (plan.lower_flags) remove_calib_flags();
  if (plan.say_line) say_ending(run, plan.ending);
  return plan.status;
}

QuickExit quick_exit_of(const CalSession& run) {
  QuickExit way_out;
  // The paths are built now because building strings allocates, which a signal handler may not do.
  if (flags_come_down(run, Ending::kSignal))
    way_out.remove = {tavrix::system_path(tavrix::kCalibOk), tavrix::system_path(tavrix::kCalibStart)};
  if (!is_stored(run.ending)) way_out.line = stop_signal_line;
  // The signal number is added later: SIGTERM, 15, gives 143.
  way_out.status = kExitSignalBase;
  way_out.plus_signal = true;
  return way_out;
}

void exit_now(int status) {
  // _exit does not flush stdio, so buffered output would be lost without this.
  fflush(nullptr);
  _exit(status);
}
