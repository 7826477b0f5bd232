// What a touch does: the release takes the driver's raw sample for the
// current target and sends the mark gliding to the next one.
#pragma once

#include <array>
#include <cstdint>

#include "sample_change.h"

// Share of the distance, in percent, covered at glide positions 0 to 19.
inline constexpr std::array<int32_t, 20> ease_percent = {0,  1,  3,  6,  10, 15, 21, 28, 36, 45,
                                                         55, 64, 72, 79, 85, 90, 94, 97, 99, 100};

// Fills the session's glide path from target `from` to target `from + 1` and
// starts the glide.
void start_glide(int from);

// Reads the driver's sample file (the store's read_sample) and prints Kivo's
// line for each number that met the end of the file. Writes both outputs only
// for a valid sample (x and y converted and positive) and returns whether it
// did; the third number goes to the session's aux_code whenever it is
// converted. `note`, when given, receives the note of the file read (not
// present when the reader did not take one).
bool read_tavrix_data(int32_t* x_out, int32_t* y_out, tavrix::SampleNote* note = nullptr);

// The current target has become touchable (its glide ended): notes CalibData
// as it is now, which the sample at its release must differ from.
void note_touchable_target();

// Handles one button release. Ignored (false) while a glide runs; otherwise
// stores the sample for the current target with whether it is new for that
// target, and after the last target calls `finish`, which commits and ends
// the run.
bool take_release(void (*finish)());
