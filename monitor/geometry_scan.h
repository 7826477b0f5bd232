// The scan of RandR outputs for the touch monitor, over a table of the RandR
// entry points so that it makes no X call of its own.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include "monitor_geometry.h"

// The run-time resolved RandR 1.2 entry points, typed as libXrandr declares them.
struct RandrEntryPoints {
  decltype(&XRRGetScreenResources) get_screen_resources;
  decltype(&XRRGetOutputInfo) get_output_info;
  decltype(&XRRFreeOutputInfo) free_output_info;
  decltype(&XRRGetCrtcInfo) get_crtc_info;
  decltype(&XRRFreeCrtcInfo) free_crtc_info;
  decltype(&XRRFreeScreenResources) free_screen_resources;
};

// 1 for RandR 1.2 and later, the first version with outputs and CRTCs.
int randr_version_has_outputs(int major, int minor);

// Resolves all six entry points from a loaded libXrandr, in the order
// XRRGetScreenResources, XRRGetOutputInfo, XRRFreeOutputInfo, XRRGetCrtcInfo,
// XRRFreeCrtcInfo, XRRFreeScreenResources, stopping at the first that dlerror
// reports or that comes back null. Returns whether all six resolved; the table
// is only for use when they did.
int resolve_randr_entry_points(void* library, RandrEntryPoints* randr);

// Fetches the screen resources of root and scans its outputs for the one named
// monitor_name, then for the output at the origin, then for the first usable
// one. Writes geometry only when one was found and returns 1 then, else 0.
// Every output, CRTC and resources structure fetched is released.
int scan_outputs_for_monitor(const RandrEntryPoints& randr, Display* display, Window root,
                             const char* monitor_name, MonitorGeometry* geometry);
