// What Kivo's exit status tells whoever started it.
#pragma once

enum ExitStatus : int {
  kExitDone = 0,           // stored, cancelled by the person, or the usage shown
  kExitNotStored = 1,      // no display, the display lost, or no calibration could be stored
  kExitSignalBase = 128,   // plus the number of the stop signal that cancelled
  kExitNoHandshake = 255,  // another calibration runs, or CalibStart cannot be raised
};
