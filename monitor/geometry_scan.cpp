// Finds the touch monitor's CRTC among the RandR outputs: by name, with a CRTC
// borrowed across outputs that have none, then at the origin, then the first.
#include "geometry_scan.h"

#include <dlfcn.h>

#include <array>
#include <cstring>
#include <utility>

namespace {

// Holds output information and releases it on every way out of a step.
struct OutputInfo {
  const RandrEntryPoints& randr;
  XRROutputInfo* info;
  ~OutputInfo() {
    if (info != nullptr) randr.free_output_info(info);
  }
};

struct CrtcInfo {
  const RandrEntryPoints& randr;
  XRRCrtcInfo* info;
  ~CrtcInfo() {
    if (info != nullptr) randr.free_crtc_info(info);
  }
};

struct ScreenResources {
  const RandrEntryPoints& randr;
  XRRScreenResources* resources;
  ~ScreenResources() {
    if (resources != nullptr) randr.free_screen_resources(resources);
  }
};

constexpr int kUnsetIndex = -1;

bool output_is_named(const XRROutputInfo& output, const char* monitor_name) {
  const size_t length = strlen(monitor_name);
  return output.name != nullptr && static_cast<size_t>(output.nameLen) == length &&
         memcmp(output.name, monitor_name, length) == 0;
}

// RandR reports the size unsigned; it is copied unchanged.
MonitorGeometry rectangle_of(const XRRCrtcInfo& crtc) {
  return {crtc.x, crtc.y, static_cast<int32_t>(crtc.width), static_cast<int32_t>(crtc.height)};
}

// A fallback takes the output's own CRTC, never one it borrowed in the scan.
bool own_crtc_rectangle(const RandrEntryPoints& randr, Display* display,
                        XRRScreenResources* resources, int index, MonitorGeometry* geometry) {
  OutputInfo output{randr, randr.get_output_info(display, resources, resources->outputs[index])};
  if (output.info == nullptr || output.info->crtc == None) return false;
  CrtcInfo crtc{randr, randr.get_crtc_info(display, resources, output.info->crtc)};
  if (crtc.info == nullptr) return false;
  *geometry = rectangle_of(*crtc.info);
  return true;
}

template <typename Entry>
bool resolve(void* library, const char* name, Entry* entry) {
  dlerror();
  void* address = dlsym(library, name);
  if (dlerror() != nullptr || address == nullptr) return false;
  *entry = reinterpret_cast<Entry>(address);
  return true;
}

}  // namespace

bool randr_version_has_outputs(int major, int minor) { return major > 1 || (major == 1 && minor >= 2); }

bool resolve_randr_entry_points(void* library, RandrEntryPoints* randr) {
  if (library == nullptr || randr == nullptr) return false;
  return resolve(library, "XRRGetScreenResources", &randr->get_screen_resources) &&
         resolve(library, "XRRGetOutputInfo", &randr->get_output_info) &&
         resolve(library, "XRRFreeOutputInfo", &randr->free_output_info) &&
         resolve(library, "XRRGetCrtcInfo", &randr->get_crtc_info) &&
         resolve(library, "XRRFreeCrtcInfo", &randr->free_crtc_info) &&
         resolve(library, "XRRFreeScreenResources", &randr->free_screen_resources);
}

bool scan_outputs_for_monitor(const RandrEntryPoints& randr, Display* display, Window root,
                              const char* monitor_name, MonitorGeometry* geometry,
                              ScanReport* report) {
  // Every report line goes to a place of its own, so the scan reads the same
  // with or without a report.
  ScanReport unused;
  ScanReport& seen = report != nullptr ? *report : unused;
  seen = ScanReport{};
  ScreenResources screen{randr, randr.get_screen_resources(display, root)};
  XRRScreenResources* resources = screen.resources;
  seen.resources = resources != nullptr;
  if (resources == nullptr || resources->noutput <= 0) return false;
  if (report != nullptr) seen.outputs.resize(static_cast<size_t>(resources->noutput));
  ScannedOutput no_output;
  auto entry = [&](int i) -> ScannedOutput& {
    return report != nullptr ? seen.outputs[static_cast<size_t>(i)] : no_output;
  };

  bool found = false;
  int first_index = kUnsetIndex;
  int origin_index = kUnsetIndex;
  // An output switched on without a CRTC of its own shows what the nearest
  // earlier output showed, so it takes that CRTC's rectangle.
  bool have_previous_crtc = false;
  RRCrtc previous_crtc = None;

  for (int i = 0; i < resources->noutput; ++i) {
    OutputInfo output{randr, randr.get_output_info(display, resources, resources->outputs[i])};
    if (output.info == nullptr) continue;
    ScannedOutput& line = entry(i);
    line.info = true;
    if (report != nullptr && output.info->name != nullptr && output.info->nameLen > 0) {
      line.name.assign(output.info->name, static_cast<size_t>(output.info->nameLen));
    }
    line.connection = output.info->connection;
    line.own_crtc = output.info->crtc != None;
    if (output.info->connection != RR_Connected) continue;
    RRCrtc crtc = output.info->crtc;
    if (crtc == None) {
      if (!have_previous_crtc) continue;
      crtc = previous_crtc;
      line.borrowed = true;
    }
    previous_crtc = crtc;
    have_previous_crtc = true;

    CrtcInfo crtc_info{randr, randr.get_crtc_info(display, resources, crtc)};
    if (crtc_info.info == nullptr) continue;
    line.has_rectangle = true;
    line.rectangle = rectangle_of(*crtc_info.info);
    if (first_index == kUnsetIndex) first_index = i;
    if (origin_index == kUnsetIndex && crtc_info.info->x == 0 && crtc_info.info->y == 0) {
      origin_index = i;
    }
    if (output_is_named(*output.info, monitor_name)) {
      *geometry = rectangle_of(*crtc_info.info);
      found = true;
      seen.choice = ScanChoice::kByName;
      seen.chosen = i;
    }
  }

  const std::array<std::pair<int, ScanChoice>, 2> fallbacks = {
      {{origin_index, ScanChoice::kAtOrigin}, {first_index, ScanChoice::kFirstUsable}}};
  for (const auto& [index, choice] : fallbacks) {
    if (found) break;
    if (index != kUnsetIndex) found = own_crtc_rectangle(randr, display, resources, index, geometry);
    if (found) {
      seen.choice = choice;
      seen.chosen = index;
    }
  }
  return found;
}
