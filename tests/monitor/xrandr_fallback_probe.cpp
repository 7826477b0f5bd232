// Run by the geometry test as a fresh process, so that no earlier dlopen has
// left a libXrandr name loaded, with the library path the test chose.
// Usage: xrandr_fallback_probe DISPLAY CONFIG_ROOT [hidden]; prints x y width
// height. "hidden": the development link "libXrandr.so" must not load.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>

#include "monitor_geometry.h"
#include "monitor_name.h"

int main(int argc, char** argv) {
  const bool hidden = argc == 4 && strcmp(argv[3], "hidden") == 0;
  if (argc != 3 && !hidden) return 2;
  if (hidden) {
    if (void* library = dlopen("libXrandr.so", RTLD_LAZY)) {
      dlclose(library);
      return 3;  // the development link was not hidden
    }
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
