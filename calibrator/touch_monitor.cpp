// The touch monitor's rectangle, asked over a second X connection of its own
// so the toolkit's connection is left as it is.
#include "touch_monitor.h"

#include <X11/Xlib.h>

#include <cstdio>

#include "monitor_geometry.h"
#include "session.h"
#include "x_server.h"

void place_on_touch_monitor() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return;
  MonitorGeometry geometry{};
  if (get_touch_monitor_geometry(display, &geometry) != 0) {
    session.screen_width = geometry.width;
    session.screen_height = geometry.height;
    session.window_x = geometry.x;
    session.window_y = geometry.y;
  }
  XCloseDisplay(display);
}

void warn_when_xwayland() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return;
  const std::string sign = xwayland_sign(display);
  XCloseDisplay(display);
  if (sign.empty()) return;
  fprintf(stderr,
          "[Kivo] warning: the X server is Xwayland (%s): X input drivers such as tavrix do not "
          "run under it, so the touch screen will not use this calibration; its calibration is "
          "the compositor's job\n",
          sign.c_str());
}
