// The start and the end of a calibration as the driver sees them, shared by
// Kivo and txdat doctor --touch: the run lock, CalibStart and CalibOK.
#pragma once

#include <string>

#include "sample_change.h"
#include "tavrix_files.h"

namespace tavrix {

enum class Begin {
  kStarted,      // the lock is held and CalibStart is up
  kBusy,         // another calibration holds the lock; no flag was touched
  kNoLock,       // the lock file cannot be used (`why`); no flag is left up
  kNoCalibStart  // CalibStart cannot be raised (`why`): stale flags are gone, or,
                 // when not even the lock file could be made, untouched
};

struct CalibrationStart {
  Begin result = Begin::kNoCalibStart;
  RunLock lock;  // held until released (close-on-exec)
  std::string why;
  // kStarted with a CalibStart that could not hold its two bytes (a full
  // disk): why; else "".
  std::string empty_flag_why;
  SampleNote note;  // CalibData as it was right before CalibStart went up
};

// Creates the driver directory when missing, takes the run lock (before any
// flag is touched), removes stale CalibOK and CalibStart, notes CalibData (the note the first target's
// sample must differ from) and raises CalibStart.
CalibrationStart begin_calibration();

// Lowers the flags: removes CalibOK, then CalibStart, each when present.
void end_calibration();

// The run lock file also tells the next look (txdat doctor) whether the last
// calibration handed over to the update tool: begin_calibration empties it,
// and the commit writes this line into it right before the tool starts.
inline constexpr char kHandedOver[] = "handed over to /usr/sbin/tx-update save\n";
void note_hand_over(const RunLock& lock);
// Undoes the note when the tool could not be started after all.
void forget_hand_over(const RunLock& lock);
// Whether the run lock file holds the note; kUnknown when it cannot be read
// (a user who may not write the driver directory cannot open it).
enum class HandOver { kNoted, kNotNoted, kUnknown };
HandOver handed_over();

}  // namespace tavrix
