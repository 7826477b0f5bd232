// Where a line of text goes on the touch window: a horizontal band that keeps
// clear of every row of marks, so a text never hides a target or a check point.
#pragma once

#include <functional>
#include <optional>
#include <vector>

enum class Band { kTop, kNearestCentre };

// The top edge, in window pixels, of a text block `text_height` tall in an
// area `area_height` tall whose marks lie on the rows `rows` (window pixels)
// and whose text must keep `clearance` pixels from each row: centred in the
// first band from the top that fits (kTop), or in the fitting band whose
// middle is nearest the area's (kNearestCentre). Nothing when no band fits.
std::optional<int> band_top(std::vector<int> rows, int clearance, int area_height, int text_height, Band band);

// band_top, or when no band fits the top of the area (kTop) or the text
// centred on the area (kNearestCentre).
int text_top(const std::vector<int>& rows, int clearance, int area_height, int text_height, Band band);

// A block of text as the toolkit lays it out, in pixels.
struct TextSize {
  int width = 0, height = 0;
};

// Where a text goes and at what size.
struct TextFit {
  int pixels = 0;  // the font size
  int top = 0;
  TextSize size;
};

// The smallest font size a text is shrunk to.
inline constexpr int kSmallestTextPixels = 8;

// The largest font size from `pixels` down, each step five sixths of the one
// before and none below kSmallestTextPixels, at which the text as `measure`
// lays it out is at most `max_width` wide and fits a band (band_top). Nothing
// when it fits at no size.
std::optional<TextFit> fit_text(const std::vector<int>& rows, int clearance, int area_height, int max_width, int pixels,
                                Band band, const std::function<TextSize(int pixels)>& measure);
