// Target layout: a regular grid with a margin of a fiftieth of the area,
// walked as a serpentine so every glide runs along a row or one row down, and
// the order in which the record stores the grid.
#include "layout.h"

#include <algorithm>

int grid_side(int point_count) {
  switch (point_count) {
    case 4: return 2;
    case 9: return 3;
    case 16: return 4;
    case 25: return 5;
    default: return 0;
  }
}

int grid_lines(int point_count, int size, int lines[5]) {
  const int margin = size / 50;
  switch (point_count) {
    case 9:
      lines[0] = margin, lines[1] = size / 2, lines[2] = size - margin;
      return 3;
    case 16:
      // Inner lines are percentages of the whole size, the margin added last.
      for (int i = 0; i < 3; ++i) lines[i] = margin + (32 * i * size) / 100;
      lines[3] = size - margin;
      return 4;
    case 25:
      for (int i = 0; i < 4; ++i) lines[i] = margin + (24 * i * size) / 100;
      lines[4] = size - margin;
      return 5;
    default:
      lines[0] = margin, lines[1] = size - margin;
      return 2;
  }
}

namespace {

// The column of the `step`-th target of a row: the serpentine runs the even
// rows left to right and the odd ones back.
int shown_column(int side, int row, int step) { return row % 2 == 0 ? step : side - 1 - step; }

}  // namespace

Targets layout_targets(int count, int width, int height) {
  Targets targets;
  targets.count = count;
  int columns[5], rows[5];
  const int n = grid_lines(count, width, columns);
  grid_lines(count, height, rows);

  int k = 0;
  for (int row = 0; row < n; ++row) {
    for (int step = 0; step < n; ++step, ++k) {
      targets.x[k] = columns[shown_column(n, row, step)];
      targets.y[k] = rows[row];
    }
  }
  return targets;
}

int record_index(int side, int row, int column) {
  if (side == 2) return row == 0 ? column : 3 - column;
  return row * side + column;
}

void reorder_to_record(int point_count, int32_t raw_x[], int32_t raw_y[]) {
  const int side = grid_side(point_count);
  int32_t x[kMaxPoints], y[kMaxPoints];
  for (int k = 0; k < side * side; ++k) {
    const int row = k / side;
    const int slot = record_index(side, row, shown_column(side, row, k % side));
    x[slot] = raw_x[k];
    y[slot] = raw_y[k];
  }
  std::copy(x, x + side * side, raw_x);
  std::copy(y, y + side * side, raw_y);
}
