// Bands between the rows of marks, and the one a text takes.
#include "text_band.h"

#include <algorithm>
#include <cstdlib>

// Finds where a line of text fits between rows of marks. band_top turns the rows into free bands
// and picks one, text_top adds a fallback so that there is always an answer, and fit_text asks
// band_top again at smaller and smaller font sizes until width and height both fit.
std::optional<int> band_top(std::vector<int> rows, int clearance, int area_height, int text_height, Band band) {
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());

  // Free bands [start, end) between the rows, each row with its clearance.
  std::vector<std::pair<int, int>> bands;
  int start = 0;
  for (int row : rows) {
    // A text ending at this bound has its last pixel on row - clearance. Rows closer together than
    // the clearance give an empty or negative band, which the height test skips.
    bands.push_back({start, row - clearance + 1});
    start = row + clearance;
  }
  bands.push_back({start, area_height});

  std::optional<int> best;
  for (const auto& [from, to] : bands) {
    if (to - from < text_height) continue;
    const int top = from + (to - from - text_height) / 2;
    if (band == Band::kTop) return top;
    const int off = std::abs(2 * top + text_height - area_height);
    // On a tie the upper band stays: row 100, clearance 10, area 200 and text 20 give tops 35 and
    // 145, both 110 off, so 35 wins.
    if (!best || off < std::abs(2 * *best + text_height - area_height)) best = top;
  }
  return best;
}

int text_top(const std::vector<int>& rows, int clearance, int area_height, int text_height, Band band) {
  const std::optional<int> top = band_top(rows, clearance, area_height, text_height, band);
  if (top) return *top;
  return band == Band::kTop ? 0 : (area_height - text_height) / 2;
}

std::optional<TextFit> fit_text(const std::vector<int>& rows, int clearance, int area_height, int max_width, int pixels,
                                Band band, const std::function<TextSize(int pixels)>& measure) {
  for (; pixels >= kSmallestTextPixels; pixels = pixels * 5 / 6) {
    const TextSize size = measure(pixels);
    if (size.width > max_width) continue;
    if (const std::optional<int> top = band_top(rows, clearance, area_height, size.height, band)) {
      return TextFit{pixels, *top, size};
    }
  }
  return std::nullopt;
}
