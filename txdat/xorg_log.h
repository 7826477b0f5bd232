// The X server's log read for the input drivers it bound: the one line per
// device that Xorg writes ("Using input driver 'tavrix' for 'Touch'") and the
// lines that undo it. Pure text work; finding and opening the log is not here.
#pragma once

#include <string>
#include <vector>

// One line of the log about one device, numbered from 1.
struct LogDevice {
  std::string device;
  int line = 0;
};

struct XorgLogScan {
  std::vector<LogDevice> bound;   // devices the driver took and kept
  std::vector<LogDevice> failed;  // taken, then its PreInit failed (the line of the failure)
  int no_module_line = 0;         // "No input driver matching `DRIVER'", 0 when absent
  std::string log_file;           // the file its "Log file:" line names, "" when it has none
};

// Scans a log's text for the devices bound to `driver`. Both quotings of the
// device name that Xorg versions have written, '...' and "...", are taken.
XorgLogScan scan_xorg_log(const std::string& text, const std::string& driver);

// Where an X server of display `display_number` writes its log: the
// system-wide path of a server run as root first, then the one in the home of
// a user who runs it without root (XDG_DATA_HOME when set, as Xorg does).
std::vector<std::string> xorg_log_paths(int display_number, const std::string& home,
                                        const std::string& xdg_data_home);

// The display number of a local display name (":0", ":1.0", "unix:2"); -1
// for a display on another host, whose log is not on this machine, or for a
// name that is not one.
int local_display_number(const std::string& display_name);
