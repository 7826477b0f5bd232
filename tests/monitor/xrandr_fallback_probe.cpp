// Run by the geometry test in a mount namespace where "libXrandr.so" reads as
// empty: a fresh process, so no earlier dlopen has left that name loaded.
// Usage: xrandr_fallback_probe DISPLAY CONFIG_ROOT; prints x y width height.
#include <dlfcn.h>

#include <cstdio>

#include "monitor_geometry.h"
#include "monitor_name.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  if (void* library = dlopen("libXrandr.so", RTLD_LAZY)) {
    dlclose(library);
    return 3;  // the development link was not hidden
  }
  Display* display = XOpenDisplay(argv[1]);
  if (display == nullptr) return 4;
  set_monitor_config_root_for_testing(argv[2]);
  MonitorGeometry geometry{};
  const int found = get_touch_monitor_geometry(display, &geometry);
  XCloseDisplay(display);
  fprintf(stderr, "%d %d %d %d\n", geometry.x, geometry.y, geometry.width, geometry.height);
  return found == 1 ? 0 : 5;
}
