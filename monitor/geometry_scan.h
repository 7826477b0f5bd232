// The scan of RandR outputs for the touch monitor, over a table of the RandR
// entry points so that it makes no X call of its own.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <string>
#include <vector>

#include "monitor_geometry.h"
#include "monitor_name.h"

// The run-time resolved RandR 1.2 entry points, typed as libXrandr declares them.
struct RandrEntryPoints {
  decltype(&XRRGetScreenResources) get_screen_resources;
  decltype(&XRRGetOutputInfo) get_output_info;
  decltype(&XRRFreeOutputInfo) free_output_info;
  decltype(&XRRGetCrtcInfo) get_crtc_info;
  decltype(&XRRFreeCrtcInfo) free_crtc_info;
  decltype(&XRRFreeScreenResources) free_screen_resources;
};

// Whether a RandR version has outputs and CRTCs: 1.2 and later.
bool randr_version_has_outputs(int major, int minor);

// Resolves all six entry points from a loaded libXrandr, in the order
// XRRGetScreenResources, XRRGetOutputInfo, XRRFreeOutputInfo, XRRGetCrtcInfo,
// XRRFreeCrtcInfo, XRRFreeScreenResources, stopping at the first that dlerror
// reports or that comes back null. Returns whether all six resolved; the table
// is only for use when they did.
bool resolve_randr_entry_points(void* library, RandrEntryPoints* randr);

// One output as the scan saw it.
struct ScannedOutput {
  std::string name;
  bool info = false;  // RandR gave its information; nothing below is known otherwise
  Connection connection = RR_UnknownConnection;
  bool own_crtc = false;       // it has a CRTC of its own
  bool borrowed = false;       // connected without one, it took the CRTC before it
  bool has_rectangle = false;  // its CRTC's information came back: it took part
  MonitorGeometry rectangle{};
};

// How the rectangle was chosen.
enum class ScanChoice { kNone, kByName, kAtOrigin, kFirstUsable };

// What the scan saw and decided, for a report; Kivo itself does not ask.
struct ScanReport {
  bool resources = false;              // the screen resources came back
  std::vector<ScannedOutput> outputs;  // in the order of the resources' list
  ScanChoice choice = ScanChoice::kNone;
  int chosen = -1;                     // position of the output taken
};

// Fetches the screen resources of root and scans its outputs for the one named
// monitor_name, then for the output at the origin, then for the first usable
// one. Writes geometry only when one was found, and returns whether one was.
// Every output, CRTC and resources structure fetched is released. `report`,
// when given, receives what was seen and chosen; it changes nothing else.
bool scan_outputs_for_monitor(const RandrEntryPoints& randr, Display* display, Window root,
                              const char* monitor_name, MonitorGeometry* geometry,
                              ScanReport* report = nullptr);

// How far get_touch_monitor_geometry came.
enum class GeometryStep {
  kNoDisplay,      // no connection
  kNoRandr,        // the version query failed
  kRandrTooOld,    // older than 1.2
  kNoLibrary,      // libXrandr did not load
  kNoEntryPoints,  // one of the six did not resolve
  kScanned         // the scan ran; its report says the rest
};

// What get_touch_monitor_geometry saw on the way, for a report such as txdat
// doctor; Kivo itself does not ask.
struct TouchMonitorReport {
  char name[kMonitorNameSize] = {};  // what the lookup yielded
  bool name_result = false;          // the lookup's result
  MonitorNameOrigin name_origin;
  GeometryStep reached = GeometryStep::kNoDisplay;
  bool version_known = false;
  int randr_major = 0, randr_minor = 0;
  std::string library;  // the libXrandr name that loaded
  ScanReport scan;
};
