// Kivo's side of the driver's sample file: the reader at a release prints
// Kivo's line for each number the file lacked.
#pragma once

#include "run.h"
#include "sample_reader.h"

// Reads CalibData (the store's read_sample) and prints Kivo's line for each
// number that met the end of the file.
tavrix::SampleRead read_touch_sample();

// After a touch that brought no new sample: notes in the run whether the
// driver directory's file system was full at that moment.
void note_full_directory(CalSession& run);

// CalibData as the running Kivo reads it.
inline constexpr TouchSource kDriverFiles = {read_touch_sample, tavrix::note_sample_file};
