// A run's targets, taken from the layout, and the status its ending gives.
#include "session.h"

#include "exit_status.h"

// Fills all kMaxPoints places, whatever point_count is. The touch flags, last_taken and the stage
// stay as they are, so the run should be a fresh one.
void take_targets(CalSession& run, const Targets& targets) {
  for (int i = 0; i < kMaxPoints; ++i) {
    run.target_x[i] = targets.x[i];
    run.target_y[i] = targets.y[i];
    run.raw_x[i] = run.raw_y[i] = 0;
  }
  run.current_point = 0;
}

bool is_stored(Ending ending) { return ending == Ending::kStored || ending == Ending::kStoredUnfinished; }

int exit_status_of(Ending ending, int stop_signal) {
  switch (ending) {
    // A stop signal that waited for the commit still tells in the status.
    case Ending::kStored:
      return stop_signal != 0 ? kExitSignalBase + stop_signal : kExitDone;
    case Ending::kStoredUnfinished:
      return stop_signal != 0 ? kExitSignalBase + stop_signal : kExitStoredUnfinished;
    case Ending::kNotStored:
      return stop_signal != 0 ? kExitSignalBase + stop_signal : kExitNotStored;
    case Ending::kSignal:
      return kExitSignalBase + stop_signal;
    case Ending::kIdle:
    case Ending::kTouchesRefused:
    case Ending::kNoDisplay:
    case Ending::kDisplayLost:
    case Ending::kRequestRefused:
      return kExitNotStored;
    // The user's own cancel is no failure: it leaves the switch and shares kExitDone with a full
    // store.
    case Ending::kNotYet:
    case Ending::kEscape:
    case Ending::kWindowClosed:
      break;
  }
  return kExitDone;
}

int exit_status_of(const CalSession& run) { return exit_status_of(run.ending, run.stop_signal); }

int32_t target_asked(const CalSession& run) {
  // current_point moves only after the glide's last frame, so until then the glide's end is the
  // target asked for: gliding back from 4 to 1 gives 2, and 5 would name the target just touched.
  return (run.stage == Stage::kGliding ? run.mark.glide_to : run.current_point) + 1;
}
