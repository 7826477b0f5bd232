// Xwayland told apart from other X servers: the extension that Xwayland 23.1
// and later carry, and the output names every Xwayland gives RandR.
#include "x_server.h"

#include "monitor_geometry.h"

std::string xwayland_sign(bool has_xwayland_extension, const std::vector<std::string>& outputs) {
  if (has_xwayland_extension) return "it has the XWAYLAND extension";
  for (const std::string& name : outputs) {
    if (name.rfind("XWAYLAND", 0) == 0) return "it names its RandR output " + name;
  }
  return "";
}

bool has_xwayland_extension(Display* display) {
  int opcode = 0, event_base = 0, error_base = 0;
  return display != nullptr && XQueryExtension(display, "XWAYLAND", &opcode, &event_base, &error_base);
}

std::string xwayland_sign(Display* display) {
  if (display == nullptr) return "";
  const bool extension = has_xwayland_extension(display);
  return xwayland_sign(extension, randr_output_names(display));
}
