// A painter for the run's logic in tests: a realized window that draws nothing.
#pragma once

#include "animation.h"

inline const Painter kNoScreen = {
    [] { return true; },
    [](Pen, const DrawPoint*) {},
    [](Pen, int, int, int, int) {},
    [](Pen, int, int, int, int) {},
    [](int, int, int, int) {},
    [](int, int, int, int) {},
};
