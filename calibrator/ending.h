// How a run ends: one plan for every ending (stored or not, a cancel, a
// signal, the idle limit, refused touches, the display lost or a request
// refused), which tells whether the driver's flags come down, whether the
// ending's console line is said, and Kivo's exit status. The handlers record
// the ending and carry the plan out; none decides any of it on its own.
#pragma once

#include "session.h"
#include "stop_signals.h"

struct EndingPlan {
  Ending ending = Ending::kNotYet;
  bool lower_flags = false;  // CalibOK and CalibStart come down
  bool say_line = false;     // say_ending's line; the commit and the toolkit say theirs themselves
  int status = 0;            // Kivo's exit status (ExitStatus)
};

// The flag rule: once CalibStart is Kivo's, the driver is told the
// calibration is over, as on a cancel, unless the record is stored, now or
// by an ending the run had before (a display lost after the store keeps it).
bool flags_come_down(const CalSession& run, Ending ending);

// What the ending `ending` does to `run` as it stands.
EndingPlan plan_ending(const CalSession& run, Ending ending);

// Lowers the flags and says the line as the plan says; returns its status.
int carry_out(const CalSession& run, const EndingPlan& plan);

// The way out a stop signal takes when its handler ends Kivo itself, by the
// run's stage: before CalibStart is Kivo's it lowers nothing; from then on it
// lowers the flags as the flag rule says and says the stop line; once the
// record is stored it keeps the flags and says nothing more (the commit
// told). Its status is 128 plus the signal.
QuickExit quick_exit_of(const CalSession& run);

// Ends the process at once, what was printed sent on first: for endings
// where nothing may wait for the X server (a stop signal, a lost display) or
// where Xlib allows no return. The one exit of Kivo's beside main's return.
[[noreturn]] void exit_now(int status);
