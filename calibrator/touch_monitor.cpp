// The touch monitor's rectangle, asked over a second X connection of its own
// so the toolkit's connection is left as it is.
#include "touch_monitor.h"

#include <X11/Xlib.h>
#include <glib.h>

#include "monitor_geometry.h"
#include "session.h"

namespace {

// A name from a configuration file may hold a newline or other control bytes.
void warn_of_missed_name(const NameMissed& missed, const MonitorGeometry& g) {
  gchar* name = g_strescape(missed.name.c_str(), nullptr);
  gchar* output = g_strescape(missed.output.c_str(), nullptr);
  if (missed.exists) {
    g_printerr("[Kivo] warning: the output %s is disconnected or switched off; calibrating %s "
               "(%d, %d, %dx%d) instead\n",
               name, output, g.x, g.y, g.width, g.height);
  } else {
    g_printerr("[Kivo] warning: no output is named %s; calibrating %s (%d, %d, %dx%d) instead\n",
               name, output, g.x, g.y, g.width, g.height);
  }
  g_free(output);
  g_free(name);
}

}  // namespace

void place_on_touch_monitor() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return;
  MonitorGeometry geometry{};
  NameMissed missed;
  if (get_touch_monitor_geometry(display, &geometry, nullptr, &missed) != 0) {
    session.screen_width = geometry.width;
    session.screen_height = geometry.height;
    session.window_x = geometry.x;
    session.window_y = geometry.y;
    if (missed.missed) warn_of_missed_name(missed, geometry);
  }
  XCloseDisplay(display);
}
