// Where kivo-verify's texts go: a horizontal band that keeps clear of every
// row of crosses, so a text never hides a check point.
#pragma once

#include <vector>

#include "check.h"

// Texts keep at least this many pixels from every check point.
inline constexpr int kTextClearance = 40;

enum class Band { kTop, kNearestCentre };

// The top edge, in window pixels, of a text block `text_height` tall in an
// area `area_height` tall whose crosses lie at `crosses` (window pixels):
// centred in the first band from the top that fits (kTop), or in the fitting
// band whose middle is nearest the area's (kNearestCentre). When no band
// fits, the top of the area (kTop) or the text centred on the area.
int text_top(const std::vector<CheckPoint>& crosses, int area_height, int text_height, Band band);
