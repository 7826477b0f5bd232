// What a touch does: the release takes the driver's raw sample for the
// current target and sends the mark gliding to the next one.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>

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
// converted. `modified`, when given, receives the file's modification time
// once it was opened.
bool read_tavrix_data(int32_t* x_out, int32_t* y_out, struct timespec* modified = nullptr);

// Whether a file modified at `modified` was written at or after `since`, on
// the file system's own clock (CalibStart's time, say).
bool written_since(const struct timespec& modified, const struct timespec& since);

// Handles one button release. Ignored (false) while a glide runs; otherwise
// stores the sample for the current target, and after the last target calls
// `finish`, which commits and ends the run.
bool take_release(void (*finish)());
