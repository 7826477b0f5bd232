// Where the calibration targets lie and in which order they are shown.
#pragma once

// Fills the session's targets for its point count and area in display order
// (rows top to bottom, alternately left-to-right and right-to-left), zeroes the
// entries past the count and the raw samples, and starts at target 0.
void layout_targets();

// Side of the square grid of a point count: 2, 3, 4 or 5, and 0 for a count
// that is not one of 4, 9, 16, 25.
int grid_side(int point_count);

// The grid lines of one axis for a point count: 2 to 5 positions on an axis of
// `size` pixels. Returns how many lines there are.
int grid_lines(int point_count, int size, int lines[5]);
