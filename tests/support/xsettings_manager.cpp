/*
 * Turns string settings into the XSETTINGS byte layout and serves them as a property on a window
 * that is never mapped. start() opens a connection of its own, creates the window and publishes an
 * empty set before it takes the selection and sends the MANAGER message, so a client that finds
 * the owner also finds a property to read. After that publish() can replace the whole set any
 * number of times, raising the serial each time. The window and the selection live as long as the
 * connection, which is why the destructor only closes it.
 */
#include "xsettings_manager.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdint>
#include <cstring>

namespace {

void put32(std::string& out, uint32_t value) { out.append(reinterpret_cast<const char*>(&value), 4); }
void put16(std::string& out, uint16_t value) { out.append(reinterpret_cast<const char*>(&value), 2); }
// Pads by the length of the whole buffer, which suits a single field because each one starts on a
// multiple of 4. A length of 10 gains 2 bytes; at 12 the outer remainder turns 4 into 0.
void pad4(std::string& out) { out.append((4 - out.size() % 4) % 4, '\0'); }

bool little_endian() {
  const uint16_t one = 1;
  char first;
  memcpy(&first, &one, 1);
  return first == 1;
}

}  // namespace

std::string xsettings_bytes(const std::map<std::string, std::string>& strings, unsigned long serial) {
  std::string out;
  out.push_back(little_endian() ? 0 : 1);  // LSBFirst, MSBFirst
  out.append(3, '\0');
  put32(out, static_cast<uint32_t>(serial));
  put32(out, static_cast<uint32_t>(strings.size()));
  for (const auto& [name, value] : strings) {
    out.push_back(1);  // XSettingsTypeString
    out.push_back(0);
    put16(out, static_cast<uint16_t>(name.size()));
    out += name;
    pad4(out);
    // Each entry gets the serial of this call, even if its value is unchanged, as no earlier set
    // is at hand to compare with.
    put32(out, static_cast<uint32_t>(serial));  // last change
    put32(out, static_cast<uint32_t>(value.size()));
    out += value;
    pad4(out);
  }
  return out;
}

std::unique_ptr<XSettingsManager> XSettingsManager::start(const std::string& display_name, int screen,
                                                          std::string* why) {
  std::unique_ptr<XSettingsManager> manager(new XSettingsManager);
  manager->display_ = XOpenDisplay(display_name.c_str());
  if (manager->display_ == nullptr) {
    *why = "cannot open " + display_name;
    return nullptr;
  }
  Display* d = manager->display_;
  const Window root = RootWindow(d, screen);
  manager->window_ = XCreateSimpleWindow(d, root, 0, 0, 1, 1, 0, 0, 0);
  const std::string selection_name = "_XSETTINGS_S" + std::to_string(screen);
  const Atom selection = XInternAtom(d, selection_name.c_str(), False);
  manager->publish({});
  XSetSelectionOwner(d, selection, manager->window_, CurrentTime);
  // XSetSelectionOwner gives no verdict of its own, so ownership is confirmed by asking the
  // server. On failure the unique_ptr closes the connection.
  if (XGetSelectionOwner(d, selection) != manager->window_) {
    *why = "another program owns " + selection_name;
    return nullptr;
  }
  // The announcement that clients already running wait for.
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = root;
  event.xclient.message_type = XInternAtom(d, "MANAGER", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = CurrentTime;
  event.xclient.data.l[1] = static_cast<long>(selection);
  event.xclient.data.l[2] = static_cast<long>(manager->window_);
  // The mask picks the receivers: clients that selected StructureNotify events on the root window.
  XSendEvent(d, root, False, StructureNotifyMask, &event);
  XSync(d, False);
  return manager;
}

XSettingsManager::~XSettingsManager() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

void XSettingsManager::publish(const std::map<std::string, std::string>& strings) {
  const std::string bytes = xsettings_bytes(strings, ++serial_);
  const Atom property = XInternAtom(display_, "_XSETTINGS_SETTINGS", False);
  XChangeProperty(display_, window_, property, property, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  XSync(display_, False);
}
