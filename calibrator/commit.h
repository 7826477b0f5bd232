// The end of a calibration: the raw samples go into the driver's settings
// record, the flags are raised and the update tool takes over.
#pragma once

#include "txdat.h"

// Puts display-order samples into the record's order in place: row-major for
// the 9, 16 and 25 point grids, unchanged (clockwise corners) for 4.
void reorder_to_record(int point_count, int32_t raw_x[], int32_t raw_y[]);

// Sets the calibration fields of a loaded record and seals it.
void fill_calibration(SettingsRecord& record, int point_count, const int32_t raw_x[],
                      const int32_t raw_y[], int32_t aux_code);

// Stores the session's calibration. Does not return when the update tool takes
// over; returns false when the record could not be stored, in which case no
// CalibOK is raised and the update tool is not started.
bool commit_calibration();
