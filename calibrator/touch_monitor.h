// Moves the calibration area onto the touch monitor of a multi-head desktop.
#pragma once

// Asks RandR, over a connection of its own, for the touch monitor's rectangle;
// only a found rectangle changes the session's area and window position.
void place_on_touch_monitor();
