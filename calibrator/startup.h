// The start of a run before any window exists: the command line and the
// handshake files that tell the driver a calibration is under way.
#pragma once

#include <cstdint>

#include "session.h"

// The point count of the first argument; anything but 4, 9, 16 or 25 gives 4.
int32_t point_count_from(const char* argument);

enum class CommandLine { kRun, kUsageShown, kBadOption };

// Takes the options, the point count and the settings path into the run. The
// options come first: "--guide", and "--timeout SECONDS" or
// "--timeout=SECONDS" (1 to 86400); after them the arguments are read as
// ever. Prints the usage text (kUsageShown) when the argument count is wrong
// or the first argument left begins with '-' (an option such as --help, not
// a count); says what is wrong with a --timeout value (kBadOption).
CommandLine take_command_line(CalSession& run, int argc, char** argv);

// Lowers the flags (end_calibration).
void remove_calib_flags();

// Descriptors 0, 1 and 2 that are closed get /dev/null, so that no file or
// connection opened later takes their place and receives the messages.
void keep_standard_streams_open();

enum class Handshake { kReady, kBusy, kNoLock, kNoCalibStart };

// Begins the calibration (directory, run lock, stale flags, CalibStart and
// the first target's note of CalibData, into `first_note`). Says why, and touches no flag, when
// another calibration holds the lock (kBusy) or the lock file cannot be used
// (kNoLock); says so when CalibStart cannot be made.
Handshake prepare_handshake_files(tavrix::SampleNote& first_note);
