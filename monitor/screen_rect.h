// A rectangle of the X screen in root-window pixels, the one shape for the
// touch monitor, the area a window covers and the area a simulated panel
// maps. Plain data without toolkit or X headers, so pure libraries share it.
#pragma once

#include <cstdint>

struct ScreenRect {
  int32_t x = 0, y = 0, width = 0, height = 0;
};
