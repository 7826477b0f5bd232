// The one line of text Kivo may show on the screen, translated through gettext.
#pragma once

#include <string>

#include "session.h"

// What the line says now: why the current target is asked again, else with
// --guide what to do and how far the run is; empty for no line. While the
// mark glides, the progress already names the target it glides to.
std::string caption_for(const CalSession& run);
