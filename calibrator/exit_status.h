// What Kivo's exit status tells whoever started it.
#pragma once

enum ExitStatus : int {
  kExitDone = 0,           // stored, cancelled by the person, or the usage shown
  kExitNotStored = 1,      // no display, the display lost, no touch for the idle limit, or nothing stored
  kExitBadOption = 2,      // a --timeout that is no number of seconds
  kExitStoredUnsynced = 3, // stored and flags raised, but the sync failed: it may not survive a power cut; no tool ran
  kExitSignalBase = 128,   // plus the number of the stop signal that cancelled
  kExitNoHandshake = 255,  // another calibration runs, or CalibStart cannot be raised
};
