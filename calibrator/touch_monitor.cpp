// The touch monitor's rectangle, over a second X connection.
#include "touch_monitor.h"

#include "session.h"

void place_on_touch_monitor() {
  // Touch-monitor discovery plugs in here; until then the whole screen is used.
}
