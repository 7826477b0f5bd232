// Target layout: a regular grid with a margin of a fiftieth of the area,
// walked as a serpentine so every glide runs along a row or one row down.
#include "layout.h"

#include "session.h"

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

void layout_targets() {
  for (int i = 0; i < kMaxPoints; ++i) {
    session.target_x[i] = session.target_y[i] = 0;
    session.raw_x[i] = session.raw_y[i] = 0;
  }
  int columns[5], rows[5];
  const int n = grid_lines(session.point_count, session.screen_width, columns);
  grid_lines(session.point_count, session.screen_height, rows);

  int k = 0;
  for (int row = 0; row < n; ++row) {
    for (int step = 0; step < n; ++step, ++k) {
      const int column = row % 2 == 0 ? step : n - 1 - step;
      session.target_x[k] = columns[column];
      session.target_y[k] = rows[row];
    }
  }
  session.current_point = 0;
}
