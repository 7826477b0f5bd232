// The end of a calibration: the raw samples go into the driver's settings
// record, the flags are raised and the update tool takes over.
#pragma once

#include "session.h"
#include "txdat.h"

// Sets the calibration fields of a loaded record and seals it.
void fill_calibration(SettingsRecord& record, int point_count, const int32_t raw_x[],
                      const int32_t raw_y[], int32_t aux_code);

// What Kivo's read of the old record found: -1 when there is no settings
// file, -2 when there is one that could not be read, else the number of bytes
// that arrived (136 for a whole record).
using ReadSize = long;
inline constexpr ReadSize kNotOpened = -1;
inline constexpr ReadSize kUnreadable = -2;

// Loads up to 136 bytes of the settings file into the record (bytes that do
// not arrive keep what the record held) and prints the driver tools' one line
// about it: loaded, short, or missing. A file that is there but no regular
// file reads as a short one of no bytes. Only a file that does not exist
// leaves the record as it was for a fresh one; any other failure to read it
// (an I/O error, no descriptor or memory to spare, a refused link) is
// kUnreadable, and its reason is printed.
ReadSize read_old_record(SettingsRecord& record, const SettingsFile& file);

// Targets without a fresh sample: the reader took none for it (its raw point
// stayed (0, 0)), it repeats the point of the target before it (the driver
// did not renew the file), or the file read at its release did not differ
// from its note of when it became touchable (`sample_new`, sample_is_new).
struct StaleTargets {
  int first = -1;  // display index of the first such target, -1 for none
  int count = 0;
};
StaleTargets find_stale_targets(int point_count, const int32_t raw_x[], const int32_t raw_y[],
                                const bool sample_new[]);

// Every descriptor above 2 is closed when the update tool starts (marked
// close-on-exec, so a failed start still has its X connection).
void keep_only_standard_streams();

// Signals back to their defaults and none blocked, as a freshly started
// program expects them; the toolkit ignores SIGPIPE, for one.
void restore_default_signals();

// Stores the run's calibration (a copy of its raw points in the record's order; the run's stay as shown). Does not
// return when the update tool takes over. A stop signal that came during the commit is kept waiting until the record
// and flags are written; then no tool starts, the commit says so on standard error and returns kStored
// (stop_signal_taken tells the signal). Returns kStoredUnfinished, after a line that says so and without starting the
// tool, when the record is stored but its directory could not be synced or SettingChange or CalibOK stayed down.
// Returns kNotStored when a target lacks a fresh sample, or the old record could not be read, or the record could not
// be stored, in which case the settings file and its previous copy are left as they were, no CalibOK is raised,
// CalibStart is removed and the update tool is not started. The run ends (end_run) with the ending returned, before a
// stop signal that waited is taken.
Ending commit_calibration(CalSession& run);
