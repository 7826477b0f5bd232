// Pulsing and gliding of the target mark, one tick at a time, and the eased
// path of a glide.
#include "animation.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "captions.h"
#include "text_band.h"

namespace {

// One axis of the glide: the distance is eased, then truncated, then applied
// in the axis' direction, so both directions cover the same distances.
void ease_axis(int32_t from, int32_t to, int32_t path[kGlideFrames + 1]) {
  const int32_t distance = std::abs(to - from);
  const int32_t direction = to < from ? -1 : 1;
  path[0] = from;
  for (int i = 1; i < kGlideFrames; ++i) path[i] = from + direction * ((ease_percent[i] * distance) / 100);
  path[kGlideFrames] = to;
}

}  // namespace

void plan_glide(CalSession& run, int from, int to) {
  ease_axis(run.target_x[from], run.target_x[to], run.mark.glide_x);
  ease_axis(run.target_y[from], run.target_y[to], run.mark.glide_y);
  run.mark.glide_step = 1;
  run.mark.glide_to = to;
}

void show_caption(CalSession& run, const Painter& painter, const std::string& text) {
  if (painter.line == nullptr || painter.line_size == nullptr) return;
  if (run.caption.height > 0) {
    painter.fill_rectangle(Pen::kErase, 0, run.caption.top, run.screen_width, run.caption.height);
    painter.queue_redraw_area(0, run.caption.top, run.screen_width, run.caption.height);
  }
  run.caption.text = text;
  run.caption.height = 0;
  if (text.empty()) return;
  std::vector<int> rows(run.target_y, run.target_y + std::max(0, std::min(run.options.point_count, kMaxPoints)));
  // A thirtieth of the height reads from a step back at every size; smaller
  // when the bands between the rows of targets are narrow, or the words long.
  const std::optional<TextFit> fit =
      fit_text(rows, kCaptionClearance, run.screen_height, run.screen_width - 2 * kCaptionMargin,
               std::clamp(run.screen_height / 30, 14, 72), Band::kTop,
               [&](int pixels) { return painter.line_size(text.c_str(), pixels); });
  if (!fit) return;
  painter.line(text.c_str(), fit->top, fit->pixels);
  painter.queue_redraw_area(0, fit->top, run.screen_width, fit->size.height);
  run.caption.top = fit->top;
  run.caption.height = fit->size.height;
  run.caption.pixels = fit->pixels;
}

namespace {

// The line now in the picture drawn again where it was, at its size: nothing
// it was fitted by has changed.
void redraw_caption(CalSession& run, const Painter& painter) {
  painter.fill_rectangle(Pen::kErase, 0, run.caption.top, run.screen_width, run.caption.height);
  painter.queue_redraw_area(0, run.caption.top, run.screen_width, run.caption.height);
  painter.line(run.caption.text.c_str(), run.caption.top, run.caption.pixels);
  painter.queue_redraw_area(0, run.caption.top, run.screen_width, run.caption.height);
}

}  // namespace

void draw_mark(const Painter& painter, Pen pen, int x, int y, int d) {
  const DrawPoint top[3] = {{x, y - d}, {x + 5, y - 20 - d}, {x - 5, y - 20 - d}};
  const DrawPoint right[3] = {{x + d, y}, {x + 20 + d, y + 5}, {x + 20 + d, y - 5}};
  const DrawPoint bottom[3] = {{x, y + d}, {x + 5, y + 20 + d}, {x - 5, y + 20 + d}};
  const DrawPoint left[3] = {{x - d, y}, {x - 20 - d, y + 5}, {x - 20 - d, y - 5}};
  painter.fill_triangle(pen, top);
  painter.fill_triangle(pen, right);
  painter.fill_triangle(pen, bottom);
  painter.fill_triangle(pen, left);
  painter.ring(pen, x - d, y - d, 2 * d, 2 * d);
}

void draw_cross(const Painter& painter, int x, int y) {
  painter.fill_rectangle(Pen::kCross, x - 2, y - 1, 5, 3);
  painter.fill_rectangle(Pen::kCross, x - 1, y - 2, 3, 5);
}

bool draw_frame(CalSession& run, const Painter& painter) {
  int x, y, mark, erase;
  int wiped_top, wiped_bottom;  // the rows the frame's wipes may whiten
  if (run.stage == Stage::kGliding) {
    const int s = run.mark.glide_step;
    x = run.mark.glide_x[s];
    y = run.mark.glide_y[s];
    // Wipe the whole previous mark; clamped at the top-left only, as GDK clips the rest.
    const int ex = std::max(0, run.mark.glide_x[s - 1] - kMarkReach);
    const int ey = std::max(0, run.mark.glide_y[s - 1] - kMarkReach);
    painter.fill_rectangle(Pen::kErase, ex, ey, 2 * kMarkReach, 2 * kMarkReach);
    painter.queue_redraw_area(ex, ey, 2 * kMarkReach, 2 * kMarkReach);
    wiped_top = std::min(ey, y - kMarkReach);
    wiped_bottom = std::max(ey + 2 * kMarkReach - 1, y + kMarkReach);
    mark = erase = kFullMarkDistance;
  } else {
    x = run.target_x[run.current_point];
    y = run.target_y[run.current_point];
    mark = kFullMarkDistance - run.mark.pulse_step;
    // The previous tick drew distance 1 when the cycle wraps, else one more than now.
    erase = run.mark.pulse_step == 0 ? 1 : kFullMarkDistance + 1 - run.mark.pulse_step;
    wiped_top = y - kMarkReach;
    wiped_bottom = y + kMarkReach;
  }

  if (!painter.window_realized()) return false;

  draw_mark(painter, Pen::kErase, x, y, erase);
  // The line goes in after the wipes and before the mark, so that a mark
  // gliding across it neither takes it along nor hides under it.
  if (painter.take_new_buffer != nullptr && painter.take_new_buffer()) {
    run.caption.text.clear();  // a new buffer holds no line yet
    run.caption.facts.reset();
    run.caption.height = 0;
  }
  const bool wiped = run.caption.height > 0 && wiped_top <= run.caption.top + run.caption.height - 1 &&
                     wiped_bottom >= run.caption.top;
  const CaptionFacts facts = caption_facts(run);
  bool shown = false;
  if (run.caption.facts != facts) {
    run.caption.facts = facts;
    const std::string caption = caption_text(facts);
    if (caption != run.caption.text) {
      show_caption(run, painter, caption);
      shown = true;
    }
  }
  // The same words over a band a glide wiped: drawn again where and as large
  // as they were fitted, with no new fit.
  if (wiped && !shown && painter.line != nullptr) redraw_caption(run, painter);
  draw_cross(painter, x, y);
  draw_mark(painter, Pen::kPulse, x, y, mark);

  run.mark.pulse_step += 1;
  if (run.mark.pulse_step > 19) run.mark.pulse_step = 0;
  // Both passes lie within the mark's reach of the centre: the box runs from
  // the reach before the centre to the reach after it, both ends included.
  painter.queue_redraw_area(x - kMarkReach, y - kMarkReach, 2 * kMarkReach + 1, 2 * kMarkReach + 1);
  return true;
}

void copy_exposed(const Painter& painter, const DrawRect& area, const DrawRect rectangles[], int count) {
  long long parts = 0;
  for (int i = 0; i < count; ++i) parts += static_cast<long long>(rectangles[i].width) * rectangles[i].height;
  if (count > 1 && parts < static_cast<long long>(area.width) * area.height) {
    for (int i = 0; i < count; ++i)
      painter.copy_to_window(rectangles[i].x, rectangles[i].y, rectangles[i].width, rectangles[i].height);
    return;
  }
  painter.copy_to_window(area.x, area.y, area.width, area.height);
}

void copy_asked(const Painter& painter, const DrawRect asked[], int count, int width, int height) {
  constexpr int kMostParts = 8;
  DrawRect parts[kMostParts];
  int kept = 0;
  int left = width, top = height, right = 0, bottom = 0;  // the parts' box, ends excluded
  for (int i = 0; i < count; ++i) {
    const int x0 = std::max(0, asked[i].x), y0 = std::max(0, asked[i].y);
    const int x1 = std::min(width, asked[i].x + asked[i].width), y1 = std::min(height, asked[i].y + asked[i].height);
    if (x0 >= x1 || y0 >= y1) continue;
    left = std::min(left, x0), top = std::min(top, y0), right = std::max(right, x1), bottom = std::max(bottom, y1);
    if (kept < kMostParts) parts[kept] = {x0, y0, x1 - x0, y1 - y0};
    ++kept;  // beyond kMostParts only the box is copied
  }
  if (kept == 0) return;
  copy_exposed(painter, {left, top, right - left, bottom - top}, parts, kept <= kMostParts ? kept : 1);
}
