// The start of a run before any window exists: the command line and the
// handshake files that tell the driver a calibration is under way.
#pragma once

#include <cstdint>

#include "invoker.h"
#include "session.h"
#include "stop_signals.h"
#include "tavrix_files.h"

// The point count of the first argument; anything but 4, 9, 16 or 25 gives 4.
int32_t point_count_from(const char* argument);

enum class CommandLine { kRun, kUsageShown, kBadOption, kHelp, kVersion, kRefused };

// Takes the options, the point count and the settings path into the run. The
// options come first: "--guide", "--timeout SECONDS" or "--timeout=SECONDS"
// (1 to 86400), "--help" or "-h" (kHelp), "--version" (kVersion). The
// arguments left are counted as ever: unless there are one or two, the usage
// text is printed (kUsageShown). Then an argument that begins with '-' is
// none of a calibration's: --help, -h and --version are still answered, and
// anything else (a toolkit option, say) is named as an unknown option with
// the usage (kBadOption), as is a bad --timeout value. A settings path that
// `invoker` may not choose is refused with a line that says why (kRefused).
// Nothing is touched in any of these cases.
CommandLine take_command_line(CalSession& run, int argc, char** argv, const Invoker& invoker);

// Kivo's options and arguments, on standard output.
void print_help();

// Lowers the flags (end_calibration); the ending's plan (ending.h) says when.
void remove_calib_flags();

// Descriptors 0, 1 and 2 that are closed get /dev/null, so that no file or
// connection opened later takes their place and receives the messages.
void keep_standard_streams_open();

// As root, before anything is touched: a limit whoever started Kivo set
// could end the run part-way, CalibStart left up (a thread or a file that
// cannot be made, a stack or address space that runs out, a CPU or file-size
// limit's kill). Each such limit is raised: address space, data, file size,
// CPU time, processes and locked memory to no limit, the stack to at least
// 8 MiB (the threads' default stack too) and open files to at least 1024,
// the hard limits with them. Where a hard limit cannot be raised (no
// CAP_SYS_RESOURCE) the soft one goes up to it; when that is still too low
// for a run, one line on standard error says which, and false is returned.
// Processes and locked memory are never too low: the kernel counts no
// process against root's limit, and Kivo locks no memory. Does nothing for
// any other user.
bool lift_run_limits();

enum class Handshake { kReady, kBusy, kNoLock, kNoCalibStart };

// Begins the calibration (directory, run lock, stale flags, CalibStart and
// the first target's note of CalibData, into `first_note`); the lock it
// takes goes into `lock`, whose lock from an earlier call it gives up first. Says why, and touches no flag, when
// another calibration holds the lock (kBusy) or the lock file cannot be used
// (kNoLock); says so when CalibStart cannot be made.
Handshake prepare_handshake_files(tavrix::RunLock& lock, tavrix::SampleNote& first_note);
