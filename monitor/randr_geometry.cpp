// The X side of the touch monitor's geometry: the RandR version check, linked
// directly, and libXrandr's 1.2 entry points loaded for the one call.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <dlfcn.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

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

// Whether the server offers RandR 1.2 or later. The version line is printed
// whenever the query succeeds; a report takes the version in its place.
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

// What the scan saw of the configured name, told once a rectangle is found.
// A name too long for any output the lookup can match misses whatever was
// taken, unless a later source named one.
void note_missed_name(const TouchMonitorReport& seen, const ScanReport& scan, const std::string& too_long,
                      NameMissed* missed) {
  const bool too_long_missed = !seen.name_result && !too_long.empty();
  if (missed == nullptr || scan.chosen < 0 ||
      (!too_long_missed && (!seen.name_result || scan.choice == ScanChoice::kByName))) {
    return;
  }
  missed->missed = true;
  missed->name = too_long_missed ? too_long : std::string(seen.name);
  missed->output = scan.outputs[static_cast<size_t>(scan.chosen)].name;
  if (too_long_missed) return;  // no output of that name can be taken, so none is "switched off"
  for (const ScannedOutput& o : scan.outputs) missed->exists |= o.info && o.name == seen.name;
}

}  // namespace

std::vector<std::string> randr_output_names(Display* display) {
  std::vector<std::string> names;
  int major = 0, minor = 0;
  if (display == nullptr || !XRRQueryVersion(display, &major, &minor) ||
      (major == 1 && minor < 3) || major < 1) {
    return names;
  }
  std::string loaded;
  LoadedLibrary xrandr{load_xrandr(&loaded)};
  RandrEntryPoints randr{};
  if (xrandr.handle == nullptr || !resolve_randr_entry_points(xrandr.handle, &randr)) return names;
  // The outputs as the server knows them, without making it probe the
  // monitors again as XRRGetScreenResources would (RandR 1.3).
  dlerror();
  const auto current = reinterpret_cast<decltype(&XRRGetScreenResourcesCurrent)>(
      dlsym(xrandr.handle, "XRRGetScreenResourcesCurrent"));
  if (current == nullptr) return names;
  XRRScreenResources* resources = current(display, RootWindow(display, DefaultScreen(display)));
  if (resources == nullptr) return names;
  for (int i = 0; i < resources->noutput; ++i) {
    XRROutputInfo* info = randr.get_output_info(display, resources, resources->outputs[i]);
    if (info == nullptr) continue;
    names.emplace_back(info->name, static_cast<size_t>(info->nameLen));
    randr.free_output_info(info);
  }
  randr.free_screen_resources(resources);
  return names;
}

bool get_touch_monitor_geometry(Display* display, MonitorGeometry* geometry, TouchMonitorReport* report,
                                NameMissed* missed, std::vector<std::string>* output_names) {
  TouchMonitorReport unused;
  TouchMonitorReport& seen = report != nullptr ? *report : unused;
  seen = TouchMonitorReport{};
  if (missed != nullptr) *missed = NameMissed{};
  if (output_names != nullptr) output_names->clear();
  if (geometry == nullptr) return false;
  *geometry = {0, 0, 0, 0};
  if (display == nullptr) return false;
  const int screen = DefaultScreen(display);
  *geometry = {0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)};

  // The name is looked up even where RandR turns out to be unusable.
  char monitor_name[kMonitorNameSize] = {};
  std::string too_long;
  seen.name_result = find_touch_monitor_name(monitor_name, report != nullptr ? &seen.name_origin : nullptr,
                                             missed != nullptr ? &too_long : nullptr);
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
  // The warnings need the outputs' names, which only a scan with a report keeps.
  ScanReport names;
  const bool names_wanted = missed != nullptr || output_names != nullptr;
  ScanReport* scan = report != nullptr ? &seen.scan : names_wanted ? &names : nullptr;
  const bool found = scan_outputs_for_monitor(randr, display, root, monitor_name, geometry, scan);
  if (found && missed != nullptr) note_missed_name(seen, *scan, too_long, missed);
  if (output_names != nullptr) {
    for (const ScannedOutput& o : scan->outputs) {
      if (o.info) output_names->push_back(o.name);
    }
  }
  return found;
}
