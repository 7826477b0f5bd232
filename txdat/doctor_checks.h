// txdat doctor: the checks, one entry point each, and the facts that one
// check hands on to a later one or to the printing.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "doctor_findings.h"
#include "geometry_scan.h"
#include "monitor_geometry.h"
#include "sample_change.h"
#include "tavrix_files.h"
#include "xorg_log.h"

namespace doctor {

struct Area {
  bool known = false;
  MonitorGeometry rectangle{};
  std::string output;  // the output Kivo takes, "" for the whole screen
};

// What the X server showed of its input: Xwayland or not, the log read and
// the devices it bound to the tavrix driver, and XInput's device list.
struct ServerFacts {
  bool looked = false;       // the display answered and the server was asked
  std::string xwayland;      // what shows it is Xwayland, "" when nothing does
  std::string log_path;      // the log that was read, "" when none
  std::vector<LogDevice> tavrix;
  bool xinput = false;       // the server has XInput
  std::vector<std::string> input_devices;
  int absolute = 0;  // of those, the ones with absolute x and y: a touch screen's kind
};

// What the display checks hand on to the later ones.
struct DisplayFacts {
  Display* display = nullptr;
  std::string name;
  int screens = 0;
  int screen = 0;
  TouchMonitorReport report;
  Area area;
  ServerFacts server;
  ~DisplayFacts() {
    if (display != nullptr) XCloseDisplay(display);
  }
};

// The display, its outputs and the touch monitor (doctor_display.cpp).
void look_at_display(Findings& f, DisplayFacts& d);

// Whether the X server runs the tavrix driver at all: Xwayland, or the
// devices Xorg's log binds to it, beside XInput's list (doctor_server.cpp).
void look_at_x_server(Findings& f, DisplayFacts& d);

struct Sample {
  tavrix::FileKind kind = tavrix::FileKind::kMissing;  // what CalibData was
  std::string why;                                     // when it was not read
  bool opened = false;  // the reader took the file (regular, own, trusted)
  bool valid = false;
  int32_t x = 0, y = 0, aux = 0;
  struct timespec modified {};
  tavrix::SampleNote note;  // what the file read was
  std::string said;  // what the reader printed
};

// The driver's files and the stored calibration (doctor_files.cpp).
// Whether a file's stamp `a` is strictly later than `b`.
bool newer(const struct timespec& a, const struct timespec& b);
Sample read_sample();
std::string sample_text(const Sample& s);


tavrix::LockResult probe_run_lock();
void look_at_directory(Findings& f);
// What the flags, the settings file's age against CalibStart and the run
// lock's hand-over note say of the last calibration, and what to do.
void look_at_flags(Findings& f, tavrix::LockResult lock, const std::string& settings_path);
// Temporaries a stopped store left beside the settings file.
void look_at_temporaries(Findings& f, const std::string& settings_path);
void look_at_sample_file(Findings& f);
void look_at_update_tool(Findings& f);
void look_at_settings(Findings& f, const std::string& path, const Area& area);

// The live touch (doctor_touch.cpp). The handler of a lost display also
// serves the checks before it, and takes CalibStart down when it is up.
extern std::function<void(const std::string&)> report_lost_display;
int on_lost_display(Display* display);
void live_check(Findings& f, const DisplayFacts& d, int seconds);

}  // namespace doctor
