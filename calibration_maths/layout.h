// Where the calibration targets lie, in which order they are shown, and in
// which order the record stores their samples.
#pragma once

#include <cstdint>

inline constexpr int kMaxPoints = 25;

// Target pixel positions of one run, in display order; entries past the count are 0.
struct Targets {
  int count = 0;
  int32_t x[kMaxPoints] = {}, y[kMaxPoints] = {};
};

// The targets of a point count on a width x height area in display order:
// rows top to bottom, alternately left-to-right and right-to-left.
Targets layout_targets(int count, int width, int height);

// Side of the square grid of a point count: 2, 3, 4 or 5, and 0 for a count
// that is not one of 4, 9, 16, 25.
int grid_side(int point_count);

// The grid lines of one axis for a point count: 2 to 5 positions on an axis of
// `size` pixels. Returns how many lines there are.
int grid_lines(int point_count, int size, int lines[5]);

// The record's place for grid cell (row, column) of a grid with `side` lines:
// row-major, except the four corners, which are stored clockwise from the
// top-left. reorder_to_record and txdat show both follow it.
int record_index(int side, int row, int column);

// Puts display-order samples into the record's order (record_index) in place:
// row-major for the 9, 16 and 25 point grids, unchanged (clockwise corners)
// for 4, and unchanged for any other count.
void reorder_to_record(int point_count, int32_t raw_x[], int32_t raw_y[]);
