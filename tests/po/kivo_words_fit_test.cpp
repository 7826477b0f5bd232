// Every language's lines on Kivo's screen, laid out by Kivo's own text code
// (show_caption over the one Sans layout) with the machine's fonts on a real
// Xvfb: at 800x480, 1024x768 and 3840x2160 each stays inside the monitor and
// clear of every target, as the English one does. A table over (language,
// text, screen).
#include "words_fit.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "animation.h"
#include "captions.h"
#include "layout.h"

namespace {

struct DrawnLine {
  int top = -1, pixels = 0;
};
DrawnLine drawn;

// Kivo's painter as far as text goes: the size and the line as render_gdk.cpp
// lays them out; the marks themselves are not drawn.
Painter line_painter() {
  Painter painter{};
  painter.window_realized = [] { return true; };
  painter.fill_triangle = [](Pen, const DrawPoint*) {};
  painter.ring = [](Pen, int, int, int, int) {};
  painter.fill_rectangle = [](Pen, int, int, int, int) {};
  painter.queue_redraw_area = [](int, int, int, int) {};
  painter.copy_to_window = [](int, int, int, int) {};
  painter.line_size = measure_line;
  painter.line = [](const char*, int top, int pixels) { drawn = {top, pixels}; };
  return painter;
}

// Kivo: the longest guide line of each count ("(25 of 25)") and both refusal
// lines, for every count of targets.
TEST_F(WordsFit, KivosLinesStayInsideTheMonitorAndClearOfEveryTarget) {
  const Painter painter = line_painter();
  const Refusal kinds[] = {Refusal::kNone, Refusal::kNoNewSample, Refusal::kFarFromTarget};
  std::vector<std::string> english;
  std::printf("%-6s %-10s %-8s %s\n", "lang", "screen", "line", "font px per count (4, 9, 16, 25)");
  for (const std::string& language : languages()) {
    speak(language);
    for (const Monitor& screen : kMonitors) {
      for (const Refusal kind : kinds) {
        std::string sizes;
        for (int count : {4, 9, 16, 25}) {
          CalSession run;
          run.options.point_count = count;
          run.screen_width = screen.width, run.screen_height = screen.height;
          run.options.guide = true;
          take_targets(run, layout_targets(count, screen.width, screen.height));
          run.current_point = count - 1;
          run.refused = kind;
          const std::string text = caption_for(run);
          const std::string row = language + ", \"" + text + "\", " + screen_name(screen) + ", " +
                                  std::to_string(count) + " targets";
          SCOPED_TRACE(row);
          if (language == "C") {
            english.push_back(text);
          } else {
            EXPECT_EQ(std::count(english.begin(), english.end(), text), 0) << "not translated";
          }
          drawn = {};
          show_caption(run, painter, text);
          ASSERT_GE(drawn.top, 0) << "no size fits";
          const TextSize size = measure_line(text.c_str(), drawn.pixels);
          const int left = (screen.width - size.width) / 2;
          EXPECT_GE(left, 0);
          EXPECT_LE(left + size.width, screen.width);
          EXPECT_LE(drawn.top + size.height, screen.height);
          for (int i = 0; i < count; ++i) {
            const int y = run.target_y[i];
            EXPECT_TRUE(drawn.top + size.height - 1 < y - kMarkReach || drawn.top > y + kMarkReach)
                << "the line (" << drawn.top << ", " << size.height << " high) meets the mark at row " << y;
          }
          sizes += " " + std::to_string(drawn.pixels);
        }
        std::printf("%-6s %-10s %-8s%s\n", language.c_str(), screen_name(screen).c_str(),
                    kind == Refusal::kNone ? "guide" : kind == Refusal::kNoNewSample ? "no-data" : "far", sizes.c_str());
      }
    }
  }
}

}  // namespace
