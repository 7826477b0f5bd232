// The touch monitor's rectangle, asked over a second X connection of its own
// so the toolkit's connection is left as it is.
#include "touch_monitor.h"

#include <X11/Xlib.h>

#include "monitor_geometry.h"
#include "session.h"

void place_on_touch_monitor() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return;
  MonitorGeometry geometry{};
  if (get_touch_monitor_geometry(display, &geometry)) {
    session.screen_width = geometry.width;
    session.screen_height = geometry.height;
    session.window_x = geometry.x;
    session.window_y = geometry.y;
  }
  XCloseDisplay(display);
}
