// Where the touch monitor lies on the X screen, asked from RandR 1.2.
#pragma once

#include <X11/Xlib.h>

#include <string>
#include <vector>

#include "screen_rect.h"

// The touch monitor's rectangle.
using MonitorGeometry = ScreenRect;

struct TouchMonitorReport;  // geometry_scan.h

// The output taken in place of the one the configuration named, for the
// warning of a program that calibrates it.
struct NameMissed {
  bool missed = false;   // a file named a monitor, and another output was taken
  bool exists = false;   // an output bears the name, but is off or disconnected
  std::string name;      // the configured name
  std::string output;    // the output taken instead
};

// Fills geometry with the rectangle of the CRTC that drives the touch monitor
// (or, failing that, the output at the origin or the first usable output).
// Returns whether it was found; when not, geometry holds the default screen's
// size and is not for use. libXrandr is loaded and unloaded within the call. With a
// report, the name's origin, the version and the scan's decision go there
// instead of the version line onto standard output; nothing else changes.
// `missed`, when given, says whether the configured name matched no usable
// output although a rectangle was found. `output_names`, when given, receives
// the names of the outputs the scan read, in the server's order (none when no
// scan ran), so that no second scan is needed to learn them.
bool get_touch_monitor_geometry(Display* display, MonitorGeometry* geometry, TouchMonitorReport* report = nullptr,
                                NameMissed* missed = nullptr, std::vector<std::string>* output_names = nullptr);

// The names of the default screen's RandR outputs, in the server's order;
// empty without RandR 1.3 or libXrandr. Loads libXrandr for the one call and
// makes the server probe nothing.
std::vector<std::string> randr_output_names(Display* display);
