// Moves the calibration area onto the touch monitor of a multi-head desktop,
// and tells when the X server cannot run the touch driver at all.
#pragma once

// Asks RandR, over a connection of its own, for the touch monitor's rectangle;
// only a found rectangle changes the session's area and window position.
void place_on_touch_monitor();

// Says on standard error, in one line, when the display is Xwayland: the
// calibration is then stored, but no tavrix driver runs to use it.
void warn_when_xwayland();
