// What Kivo says on the console about its run: a touch asked again, and how
// the run ended, in one line each.
#pragma once

#include <string>

#include "session.h"

// "[Kivo] no new touch data from the driver for target N: touch it again"
// (or that the driver directory's file system is full, when it was), or that
// the target was touched far from it; N is the target asked for, the one the
// mark glides back to when the whole run found it off.
void say_touch_refused(const CalSession& run);

// "[Kivo] stopped by signal N (NAME): calibration cancelled" and its newline.
std::string stop_signal_line(int signal_number);

// The line of an ending the commit does not tell itself: a cancel (Escape,
// the window closed, a signal), the idle limit, the third refused touch, the
// display lost or a request refused; `run` gives the line its facts.
void say_ending(const CalSession& run, Ending ending);
