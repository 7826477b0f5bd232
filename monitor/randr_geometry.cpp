// The X side of the touch monitor's geometry: the RandR version check, linked
// directly, and libXrandr's 1.2 entry points loaded for the one call.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <dlfcn.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "geometry_scan.h"
#include "kept_texts.h"
#include "monitor_geometry.h"
#include "monitor_name.h"

namespace {

// Most machines carry only the versioned library, the unversioned name being
// the development link, so the versioned one is tried when that is missing.
constexpr std::array<const char*, 2> kXrandrLibraryNames = {"libXrandr.so", "libXrandr.so.2"};

void* load_xrandr(std::string* loaded) {
  for (const char* name : kXrandrLibraryNames) {
    if (void* library = dlopen(name, RTLD_LAZY)) {
      *loaded = name;
      return library;
    }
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

// The version check of randr_12_available; a report takes the version in
// place of the line.
bool randr_12_checked(Display* display, TouchMonitorReport* report) {
  int major = 0;
  int minor = 0;
  if (!XRRQueryVersion(display, &major, &minor)) return false;
  if (report == nullptr) {
    printf(kept::kRandrVersion, major, minor);
  } else {
    report->version_known = true;
    report->randr_major = major;
    report->randr_minor = minor;
  }
  return randr_version_has_outputs(major, minor);
}

}  // namespace

bool randr_12_available(Display* display) { return randr_12_checked(display, nullptr); }

bool get_touch_monitor_geometry(Display* display, MonitorGeometry* geometry,
                                TouchMonitorReport* report) {
  TouchMonitorReport unused;
  TouchMonitorReport& seen = report != nullptr ? *report : unused;
  seen = TouchMonitorReport{};
  if (geometry == nullptr) return false;
  *geometry = {0, 0, 0, 0};
  if (display == nullptr) return false;
  const int screen = DefaultScreen(display);
  *geometry = {0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)};

  // The name is looked up even where RandR turns out to be unusable.
  char monitor_name[kMonitorNameSize] = {};
  seen.name_result =
      find_touch_monitor_name(monitor_name, report != nullptr ? &seen.name_origin : nullptr);
  memcpy(seen.name, monitor_name, sizeof monitor_name);

  seen.reached = GeometryStep::kNoRandr;
  if (!randr_12_checked(display, report)) {
    if (seen.version_known) seen.reached = GeometryStep::kRandrTooOld;
    return false;
  }
  const Window root = RootWindow(display, screen);

  seen.reached = GeometryStep::kNoLibrary;
  LoadedLibrary xrandr{load_xrandr(&seen.library)};
  if (xrandr.handle == nullptr) return false;
  seen.reached = GeometryStep::kNoEntryPoints;
  RandrEntryPoints randr{};
  if (!resolve_randr_entry_points(xrandr.handle, &randr)) return false;
  seen.reached = GeometryStep::kScanned;
  return scan_outputs_for_monitor(randr, display, root, monitor_name, geometry,
                                  report != nullptr ? &seen.scan : nullptr);
}
