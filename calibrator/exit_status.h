// What Kivo's exit status tells whoever started it.
#pragma once

enum ExitStatus : int {
  kExitDone = 0,              // stored, cancelled by the person, or the usage shown
  kExitNotStored = 1,         // no display, the display lost, no touch for the idle limit, nothing stored, or a run
                              // refused before it began (another user's settings path, a limit that cannot be lifted)
  kExitBadOption = 2,         // a --timeout that is no number of seconds
  kExitStoredUnfinished = 3,  // stored, but a step after the store failed (the directory sync, a flag); no tool ran
  kExitSignalBase = 128,      // plus the number of the stop signal that cancelled
  kExitNoHandshake = 255,     // another calibration runs, or CalibStart cannot be raised
};
