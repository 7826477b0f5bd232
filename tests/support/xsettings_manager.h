// A settings manager of the desktop's kind (XSETTINGS) on a test's X server:
// the owner of _XSETTINGS_S<screen> with the settings in _XSETTINGS_SETTINGS,
// as any program of the display's owner can publish them to every GTK client.
#pragma once

#include <map>
#include <memory>
#include <string>

typedef struct _XDisplay Display;

class XSettingsManager {
 public:
  // Owns the selection of `screen` on `display_name` through a connection of
  // its own; empty with a reason in `why` when that fails.
  static std::unique_ptr<XSettingsManager> start(const std::string& display_name, int screen, std::string* why);
  // Closing the connection gives up the selection and the settings.
  ~XSettingsManager();
  XSettingsManager(const XSettingsManager&) = delete;
  XSettingsManager& operator=(const XSettingsManager&) = delete;

  // Publishes these string settings ("Gtk/Modules" and the like) in place of
  // the ones before, with a new serial, and waits until the server has them.
  void publish(const std::map<std::string, std::string>& strings);

 private:
  XSettingsManager() = default;
  Display* display_ = nullptr;
  unsigned long window_ = 0;
  unsigned long serial_ = 0;
};

// The XSETTINGS wire format of string settings, in this machine's byte order.
std::string xsettings_bytes(const std::map<std::string, std::string>& strings, unsigned long serial);
