// Which kind of X server a display is, where that decides whether an X input
// driver such as tavrix can run at all.
#pragma once

#include <X11/Xlib.h>

#include <string>
#include <vector>

// What shows that the server is Xwayland, worded for a message ("it has the
// XWAYLAND extension", "it names its RandR output XWAYLAND0"); "" when
// nothing does. Xwayland gets its input from the Wayland compositor, so no X
// input driver runs under it.
std::string xwayland_sign(bool has_xwayland_extension, const std::vector<std::string>& outputs);

// Whether the display offers the XWAYLAND extension (one round trip).
bool has_xwayland_extension(Display* display);

// The same, asked of a display: its extensions and its RandR outputs.
std::string xwayland_sign(Display* display);
