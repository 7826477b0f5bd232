// Target layout: a regular grid with a margin of a fiftieth of the area,
// walked as a serpentine so every glide runs along a row or one row down.
#include "layout.h"

#include <cstddef>
#include <utility>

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

Targets layout_targets(int count, int width, int height) {
  Targets targets;
  targets.count = count;
  int columns[5], rows[5];
  const int n = grid_lines(count, width, columns);
  grid_lines(count, height, rows);

  int k = 0;
  for (int row = 0; row < n; ++row) {
    for (int step = 0; step < n; ++step, ++k) {
      const int column = row % 2 == 0 ? step : n - 1 - step;
      targets.x[k] = columns[column];
      targets.y[k] = rows[row];
    }
  }
  return targets;
}

namespace {

using Swap = std::pair<int, int>;

// The odd rows of a serpentine run right to left; these swaps reverse them.
constexpr Swap kNinePointSwaps[] = {{3, 5}};
constexpr Swap kSixteenPointSwaps[] = {{4, 7}, {5, 6}, {12, 15}, {13, 14}};
constexpr Swap kTwentyFivePointSwaps[] = {{5, 9}, {6, 8}, {15, 19}, {16, 18}};

template <size_t N>
void apply_swaps(const Swap (&swaps)[N], int32_t raw_x[], int32_t raw_y[]) {
  for (const Swap& swap : swaps) {
    std::swap(raw_x[swap.first], raw_x[swap.second]);
    std::swap(raw_y[swap.first], raw_y[swap.second]);
  }
}

}  // namespace

void reorder_to_record(int point_count, int32_t raw_x[], int32_t raw_y[]) {
  switch (point_count) {
    case 9:
      apply_swaps(kNinePointSwaps, raw_x, raw_y);
      break;
    case 16:
      apply_swaps(kSixteenPointSwaps, raw_x, raw_y);
      break;
    case 25:
      apply_swaps(kTwentyFivePointSwaps, raw_x, raw_y);
      break;
    default:
      break;  // 4 corners are already clockwise from the top-left
  }
}
