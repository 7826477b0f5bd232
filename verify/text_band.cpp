// Bands between the rows of crosses, and the one a text takes.
#include "text_band.h"

#include <algorithm>
#include <cstdlib>

int text_top(const std::vector<CheckPoint>& crosses, int area_height, int text_height, Band band) {
  std::vector<int> rows;
  for (const CheckPoint& p : crosses) rows.push_back(p.y);
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());

  // Free bands [start, end) between the rows, each row with its clearance.
  std::vector<std::pair<int, int>> bands;
  int start = 0;
  for (int row : rows) {
    bands.push_back({start, row - kTextClearance + 1});
    start = row + kTextClearance;
  }
  bands.push_back({start, area_height});

  int best = -1;
  for (const auto& [from, to] : bands) {
    if (to - from < text_height) continue;
    const int top = from + (to - from - text_height) / 2;
    if (band == Band::kTop) return top;
    const int off = std::abs(2 * top + text_height - area_height);
    if (best < 0 || off < std::abs(2 * best + text_height - area_height)) best = top;
  }
  if (best >= 0) return best;
  return band == Band::kTop ? 0 : (area_height - text_height) / 2;
}
