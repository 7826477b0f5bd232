// Kivo's lines that the menu's launcher (kivo-calibrate) reads to learn how a
// run ended, each after Kivo's tag (kivo_voice.h). Kivo prints them from here
// and the launcher matches them from here, so neither side can reword one
// alone; a unit test feeds what Kivo really prints to the launcher's judgement.
#pragma once

namespace launcher_lines {

// Once the record and the flags are written, before the update tool takes
// over: the settings path.
inline constexpr char kStored[] = "calibration stored in %s\n";
// A stop signal came while the record and the flags were written: the
// calibration is stored all the same. The signal's number and name, the
// update tool's path.
inline constexpr char kStoredDespiteSignal[] =
    "stopped by signal %d (%s) during the commit: the calibration is stored, %s is not started\n";
// The record this calibration replaced could not be kept beside it for txdat
// undo: that copy's path and why. There is then nothing to go back to.
inline constexpr char kPreviousNotKept[] = "warning: the record before this calibration could not be kept in %s: %s\n";
// Another run holds the run lock.
inline constexpr char kBusy[] = "another calibration is running\n";
// --timeout ended the run: its seconds.
inline constexpr char kIdle[] = "no touch for %d seconds: calibration cancelled\n";

}  // namespace launcher_lines
