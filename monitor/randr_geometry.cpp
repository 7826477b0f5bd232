// The X side of the touch monitor's geometry: the RandR version check, linked
// directly, and libXrandr's 1.2 entry points loaded for the one call.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <dlfcn.h>

#include <array>
#include <cstdio>

#include "geometry_scan.h"
#include "monitor_geometry.h"
#include "monitor_name.h"

namespace {

// Most machines carry only the versioned library, the unversioned name being
// the development link, so the versioned one is tried when that is missing.
constexpr std::array<const char*, 2> xrandr_library_names = {"libXrandr.so", "libXrandr.so.2"};

void* load_xrandr() {
  for (const char* name : xrandr_library_names) {
    if (void* library = dlopen(name, RTLD_LAZY)) return library;
  }
  return nullptr;
}

// Unloads the library on every way out of the call.
struct LoadedLibrary {
  void* handle;
  ~LoadedLibrary() {
    if (handle != nullptr) dlclose(handle);
  }
};

}  // namespace

int randr_12_available(Display* display) {
  int major = 0;
  int minor = 0;
  if (!XRRQueryVersion(display, &major, &minor)) return 0;
  printf("Tavrix: Using X RandR Extension %d.%d\n", major, minor);
  return randr_version_has_outputs(major, minor);
}

int get_touch_monitor_geometry(Display* display, MonitorGeometry* geometry) {
  if (geometry == nullptr) return 0;
  *geometry = {0, 0, 0, 0};
  if (display == nullptr) return 0;
  const int screen = DefaultScreen(display);
  *geometry = {0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)};

  // The name is looked up even where RandR turns out to be unusable.
  char monitor_name[monitor_name_size] = {};
  find_touch_monitor_name(monitor_name);

  if (!randr_12_available(display)) return 0;
  const Window root = RootWindow(display, screen);

  LoadedLibrary xrandr{load_xrandr()};
  if (xrandr.handle == nullptr) return 0;
  RandrEntryPoints randr{};
  if (!resolve_randr_entry_points(xrandr.handle, &randr)) return 0;
  return scan_outputs_for_monitor(randr, display, root, monitor_name, geometry);
}
