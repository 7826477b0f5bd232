// Pulsing and gliding of the target mark, one tick at a time.
#include "animation.h"

#include <algorithm>

#include "session.h"
#include "touch.h"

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

bool animation_tick(const Painter& painter) {
  int x, y, mark, erase;
  if (session.glide_active) {
    const int s = session.glide_step;
    x = session.glide_x[s];
    y = session.glide_y[s];
    if (s == kGlideFrames) {
      session.glide_active = false;
      session.current_point += 1;
      note_touchable_target();
    }
    // Wipe the whole previous mark; clamped at the top-left only, as GDK clips the rest.
    const int ex = std::max(0, session.glide_x[s - 1] - kMarkReach);
    const int ey = std::max(0, session.glide_y[s - 1] - kMarkReach);
    painter.fill_rectangle(Pen::kErase, ex, ey, 2 * kMarkReach, 2 * kMarkReach);
    painter.queue_redraw_area(ex, ey, 2 * kMarkReach, 2 * kMarkReach);
    mark = erase = kFullMarkDistance;
  } else {
    x = session.target_x[session.current_point];
    y = session.target_y[session.current_point];
    mark = kFullMarkDistance - session.pulse_step;
    // The previous tick drew distance 1 when the cycle wraps, else one more than now.
    erase = session.pulse_step == 0 ? 1 : kFullMarkDistance + 1 - session.pulse_step;
  }

  if (!painter.window_realized()) return false;

  draw_mark(painter, Pen::kErase, x, y, erase);
  draw_cross(painter, x, y);
  draw_mark(painter, Pen::kPulse, x, y, mark);

  session.pulse_step += 1;
  if (session.pulse_step > 19) session.pulse_step = 0;
  if (session.glide_active) session.glide_step += 1;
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
