// txdat doctor: the display and its outputs, the touch monitor Kivo would
// calibrate, the driver's files, the stored calibration and, on request, a
// live touch. Each check asks the code that Kivo itself runs.
#include "doctor.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>

#include "fit.h"
#include "geometry_scan.h"
#include "layout.h"
#include "monitor_geometry.h"
#include "monitor_name.h"
#include "press_watch.h"
#include "record_check.h"
#include "session.h"
#include "tavrix_files.h"
#include "touch.h"
#include "txdat.h"

namespace {

using Clock = std::chrono::steady_clock;

// The wait of the live check when --touch has no number after it.
constexpr int kDefaultTouchSeconds = 15;
// txdat fit's own default.
constexpr double kFitThreshold = 10.0;
// How long after the release a late sample is still waited for, to tell a
// slow driver from one that writes nothing.
constexpr int kLateSampleMillis = 1000;

// Only kProblem makes the exit status 1. A kNote tells of something worth knowing that does not
// stop a calibration, such as a file that has yet to be written.
enum class Level { kOk, kNote, kProblem };

// These words appear both in the text output and in the JSON, so changing one changes what scripts
// read. The last return covers a value outside the enumeration.
const char* level_name(Level level) {
  switch (level) {
    case Level::kOk:
      return "ok";
    case Level::kNote:
      return "note";
    case Level::kProblem:
      return "problem";
  }
  return "?";
}

struct Finding {
  Level level;
  std::string topic;
  std::string text;
};

// The findings are printed in the order in which they were added, so the order of the checks in
// run_doctor is the order of the output.
struct Findings {
  std::vector<Finding> list;
  void add(Level level, const std::string& topic, const std::string& text) {
    list.push_back({level, topic, text});
  }
  bool any_problem() const {
    return std::any_of(list.begin(), list.end(),
                       [](const Finding& f) { return f.level == Level::kProblem; });
  }
};

// The attribute needs a declaration of its own; with it the compiler checks the arguments against
// the pattern, for instance that a std::string is passed as c_str().
std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* pattern, ...) {
  va_list args;
  va_start(args, pattern);
  char* text = nullptr;
  const int n = vasprintf(&text, pattern, args);
  va_end(args);
  // After a failure the content of text is undefined, so it must be neither read nor freed; the
  // caller gets an empty string.
  if (n < 0) return "";
  std::string result(text, static_cast<size_t>(n));
  free(text);
  return result;
}

std::string rectangle_text(const MonitorGeometry& g) {
  return format("(%d, %d, %d, %d)", g.x, g.y, g.width, g.height);
}

// Names come from files anyone may have edited: what cannot be shown is escaped.
std::string shown(const std::string& text) {
  // Bytes from 0x80 up pass unchanged so that UTF-8 names stay readable, while an escape character
  // comes out as \\x1b and cannot steer the terminal.
  std::string out;
  for (unsigned char c : text) {
    if (c == '\n')
      out += "\\n";
    else if (c == '\t')
      out += "\\t";
    else if (c < 0x20 || c == 0x7f)
      out += format("\\x%02x", c);
    else
      out += static_cast<char>(c);
  }
  return out;
}

// The length of the UTF-8 sequence at text[i], or 0 when it is not one.
size_t utf8_length(const std::string& text, size_t i) {
  const unsigned char c = static_cast<unsigned char>(text[i]);
  // The first byte fixes the length. Everything below 0xc2 gives 0: ASCII, which json_string has
  // already dealt with, continuation bytes, and 0xc0 and 0xc1, which could only begin overlong
  // forms.
  const size_t length = c < 0xc2 ? 0 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : c < 0xf5 ? 4 : 0;
  // The length is checked against the end of the text first, so the loop and the look at text[i +
  // 1] below stay inside it.
  if (length == 0 || i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) return 0;
  }
  // No overlong forms, no surrogates, nothing beyond U+10FFFF.
  const unsigned char next = static_cast<unsigned char>(text[i + 1]);
  // Only the second byte needs these limits: after 0xe0 a byte below 0xa0 would encode something
  // under U+0800, after 0xed one above 0x9f would be a surrogate, and after 0xf4 one above 0x8f
  // would pass U+10FFFF.
  if ((c == 0xe0 && next < 0xa0) || (c == 0xed && next > 0x9f) || (c == 0xf0 && next < 0x90) ||
      (c == 0xf4 && next > 0x8f))
    return 0;
  return length;
}

// JSON text: control characters escaped, and every byte that is not part of
// a UTF-8 sequence (a name from a Latin-1 file, say) taken as Latin-1.
std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c == 0x7f) {
      out += format("\\u%04x", c);
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (const size_t length = utf8_length(text, i)) {
      out += text.substr(i, length);
      // The loop adds one itself, so a sequence of three bytes moves i on by two here and the next
      // round starts behind it.
      i += length - 1;
    } else {
      out += format("\\u%04x", c);
    }
  }
  return out + "\"";
}

// A name as a person may have meant it: case, dashes and blanks set aside.
std::string loose(const std::string& name) {
  // Both names go through this before they are compared: \"HDMI-1\" and \"hdmi 1\" both become
  // hdmi1. The loop uses unsigned char because isspace and tolower are undefined for negative
  // values.
  std::string out;
  for (unsigned char c : name) {
    if (c != '-' && c != '_' && !isspace(c)) out += static_cast<char>(tolower(c));
  }
  return out;
}

std::string age_text(const struct timespec& when) {
  // Whole seconds, with each unit kept until there are two of the next: 119 gives \"119 s ago\",
  // 120 gives \"2 min ago\" and 7200 gives \"2 h ago\".
  const double seconds = difftime(time(nullptr), when.tv_sec);
  // A time stamp ahead of the clock would otherwise print as a negative age.
  if (seconds < 0) return "in the future by the clock";
  if (seconds < 120) return format("%.0f s ago", seconds);
  if (seconds < 7200) return format("%.0f min ago", seconds / 60);
  if (seconds < 172800) return format("%.0f h ago", seconds / 3600);
  return format("%.0f days ago", seconds / 86400);
}

// True when a is the same time as b or later. Equality has to count, since two files written in
// quick succession can carry the same time stamp.
bool not_before(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec >= b.tv_nsec;
}

// ---- what the display shows ---------------------------------------------------

struct Area {
  // Stays false when there is no display, and look_at_settings then does not judge the stored
  // points, as it has no size to judge them by.
  bool known = false;
  MonitorGeometry rectangle{};
  std::string output;  // the output Kivo takes, "" for the whole screen
};

// What the display checks hand on to the later ones.
struct DisplayFacts {
  // Owned by this struct and closed in its destructor, so it is passed by reference; a copy would
  // close the connection twice. It is null when no display answered, which the live check and
  // print_json test for.
  Display* display = nullptr;
  std::string name;
  int screens = 0;
  int screen = 0;
  // Without a display this keeps its initial state, and print_json still walks its list of
  // outputs.
  TouchMonitorReport report;
  Area area;
  ~DisplayFacts() {
    if (display != nullptr) XCloseDisplay(display);
  }
};

std::string name_origin_text(const MonitorNameOrigin& origin) {
  return format("%s line %d", origin.path.c_str(), origin.line);
}

// The order of the tests matters: a borrowed output has no CRTC of its own either, so it has to be
// recognised before the own_crtc test, which would call it switched off.
std::string output_line(const ScannedOutput& o) {
  if (!o.info) return "RandR gives no information about it";
  if (o.connection != RR_Connected) return "connection unknown, counted as disconnected";
  if (o.borrowed) {
    return o.has_rectangle ? "connected, no CRTC of its own: shows the CRTC before it, " +
                                 rectangle_text(o.rectangle)
                           : "connected, no CRTC of its own; the CRTC before it gives no rectangle";
  }
  if (!o.own_crtc) return "connected, switched off (no CRTC, none before it to share)";
  return o.has_rectangle ? "connected, CRTC " + rectangle_text(o.rectangle)
                         : "connected, but its CRTC gives no rectangle";
}

// The names of the outputs that are, or are not, connected: "A, B".
std::string names_of(const ScanReport& scan, bool connected) {
  std::string names;
  for (const ScannedOutput& o : scan.outputs) {
    // An unknown connection counts as not connected here, in line with what output_line says about
    // it.
    if (!o.info || (o.connection == RR_Connected) != connected) continue;
    if (!names.empty()) names += ", ";
    names += shown(o.name);
  }
  return names;
}

std::string output_names(const ScanReport& scan) {
  // Gives \"A, B (connected); C (disconnected)\" and leaves out a group that is empty.
  const std::string on = names_of(scan, true), off = names_of(scan, false);
  if (on.empty() && off.empty()) return "none";
  if (off.empty()) return on + " (connected)";
  return (on.empty() ? "" : on + " (connected); ") + off + " (disconnected)";
}

// Written to be followed by what Kivo does instead. The text for scanned fits only when the scan
// ended without a usable output, which is the only case in which the caller asks for it.
const char* step_text(GeometryStep step) {
  switch (step) {
    case GeometryStep::no_display:
      return "there is no display connection";
    case GeometryStep::no_randr:
      return "the X server has no RandR extension";
    case GeometryStep::randr_too_old:
      return "the X server's RandR is older than 1.2";
    case GeometryStep::no_library:
      return "neither libXrandr.so nor libXrandr.so.2 loads";
    case GeometryStep::no_entry_points:
      return "libXrandr lacks one of the RandR 1.2 entry points";
    case GeometryStep::scanned:
      return "RandR shows no connected output with a CRTC";
  }
  return "?";
}

// Where Kivo's window lands: the same call Kivo makes at start-up, when the
// display has one X screen, over a connection of its own.
void look_at_touch_monitor(Findings& f, DisplayFacts& d) {
  const int width = DisplayWidth(d.display, d.screen), height = DisplayHeight(d.display, d.screen);
  MonitorGeometry geometry{};
  // One call gives the result, the rectangle and the report. The report is used even when nothing
  // was found, since it tells how far the search got and where the name came from.
  const int found = get_touch_monitor_geometry(d.display, &geometry, &d.report);
  const TouchMonitorReport& r = d.report;
  const std::string name = r.name;
  const bool named = r.name_result == 1;

  // One line per output that could show a picture; the disconnected ones,
  // often a dozen on one card, share a line.
  if (r.reached == GeometryStep::scanned) {
    for (const ScannedOutput& o : r.scan.outputs) {
      if (o.info && o.connection == RR_Disconnected) continue;
      f.add(Level::kOk, "output " + (o.info ? shown(o.name) : std::string("(unnamed)")),
            output_line(o));
    }
    const std::string off = names_of(r.scan, false);
    if (!off.empty()) f.add(Level::kOk, "outputs disconnected", off);
  }

  if (named) {
    f.add(Level::kOk, "touch monitor",
          shown(name) + ", named in " + name_origin_text(r.name_origin));
  } else if (r.name_origin.ended_without_value) {
    // This is a problem and not a note because someone did try to name the monitor: the option is
    // there, but the search stops at it and the default name is used.
    f.add(Level::kProblem, "touch monitor",
          name_origin_text(r.name_origin) +
              " has Option \"Monitor\" without a value, which ends the search, so Kivo looks for "
              "an output named CRT1; give the option the output's name in double quotes");
  } else {
    f.add(Level::kNote, "touch monitor",
          "no configuration file names one (the HAL policy file, 99-input-tavrix.conf in the "
          "xorg.conf.d directories, /etc/X11/xorg.conf), so Kivo looks for an output named CRT1");
  }

  // With several X screens the rectangle that RandR gave is set aside, and the area is the whole
  // of the default screen. The lines about the outputs have been added by then and stay.
  if (d.screens > 1) {
    d.area = {true, {0, 0, width, height}, ""};
    f.add(Level::kNote, "touch monitor",
          format("the display has %d X screens: Kivo asks RandR nothing and calibrates its "
                 "window's screen, screen %d %s, from (0, 0)",
                 d.screens, d.screen, rectangle_text(d.area.rectangle).c_str()) +
              (named ? "; the name " + shown(name) + " is not used" : ""));
    return;
  }

  if (!found) {
    d.area = {true, {0, 0, width, height}, ""};
    const std::string text = std::string(step_text(r.reached)) +
                             ", so Kivo covers the whole screen " +
                             rectangle_text(d.area.rectangle);
    // Covering the whole screen contradicts the configuration only if a monitor was named; without
    // a name it is merely worth a note.
    f.add(named ? Level::kProblem : Level::kNote, "calibration area",
          named ? text + ", not " + shown(name) + " alone" : text);
    return;
  }

  // The index is used without a check because a result other than 0 from the search means that an
  // output was chosen; the return above has dealt with the rest.
  const ScannedOutput& chosen = r.scan.outputs[static_cast<size_t>(r.scan.chosen)];
  d.area = {true, geometry, chosen.name};
  const std::string taken = shown(chosen.name) + " " + rectangle_text(geometry);
  if (r.scan.choice == ScanChoice::by_name) {
    f.add(Level::kOk, "calibration area", "Kivo will calibrate " + taken);
    return;
  }
  const char* how = r.scan.choice == ScanChoice::at_origin ? "the output at the origin"
                                                           : "the first usable output";
  // Without a configured name, taking the output at the origin or the first usable one is the
  // normal course, so the finding is ok.
  if (!named) {
    f.add(Level::kOk, "calibration area", "Kivo will calibrate " + taken + ", " + how);
    return;
  }

  // The named output is missing or unusable: say which, and what exists.
  std::string why = "no output is named " + shown(name);
  std::string meant;
  // An exact match explains why the named output was passed over and replaces the first guess at
  // the reason. Otherwise the first output whose loose form agrees is offered: with \"HDMI1\"
  // configured and \"HDMI-1\" present, the text asks whether HDMI-1 was meant.
  for (const ScannedOutput& o : r.scan.outputs) {
    if (!o.info) continue;
    if (o.name == name) {
      why = "the output " + shown(name) + " is " +
            (o.connection != RR_Connected ? "not connected"
             : !o.has_rectangle           ? "switched off (no CRTC)"
                                          : "not usable");
    } else if (meant.empty() && loose(o.name) == loose(name)) {
      meant = o.name;
    }
  }
  std::string text = why + "; Kivo falls back to " + taken + ", " + how +
                     ". Outputs: " + output_names(r.scan) + ". ";
  text += meant.empty() ? "Put" : "Did you mean " + shown(meant) + "? Put";
  text += " the touch monitor's output name in " + name_origin_text(r.name_origin);
  f.add(Level::kProblem, "touch monitor", text);
}

void look_at_display(Findings& f, DisplayFacts& d) {
  // With a null argument Xlib returns the value of DISPLAY, or an empty string if it is not set,
  // so a missing variable can be told from a server that does not answer. The live check opens its
  // watch by the same name.
  const char* name = XDisplayName(nullptr);
  d.name = name != nullptr ? name : "";
  if (d.name.empty()) {
    f.add(Level::kProblem, "display",
          "DISPLAY is not set, so there is no X display to look at; run this in the desktop "
          "session where Kivo will run");
    // The display stays null and the area unknown, and the checks of files still run.
    return;
  }
  d.display = XOpenDisplay(nullptr);
  if (d.display == nullptr) {
    f.add(Level::kProblem, "display",
          d.name +
              " does not answer; start the X server, or set DISPLAY to the display of the "
              "desktop with the touch screen");
    return;
  }
  d.screens = ScreenCount(d.display);
  d.screen = DefaultScreen(d.display);
  int major = 0, minor = 0;
  // A server without RandR is no fault by itself at this point; what it means for the calibration
  // area is worked out by look_at_touch_monitor.
  const std::string randr = XRRQueryVersion(d.display, &major, &minor)
                                ? format("RandR %d.%d", major, minor)
                                : std::string("no RandR");
  f.add(Level::kOk, "display",
        format("%s answers: %d X screen%s, screen %d is %dx%d, %s", d.name.c_str(), d.screens,
               d.screens == 1 ? "" : "s", d.screen, DisplayWidth(d.display, d.screen),
               DisplayHeight(d.display, d.screen), randr.c_str()));
  look_at_touch_monitor(f, d);
}

// ---- the driver's files ---------------------------------------------------------

std::string mode_text(mode_t mode) { return format("%04o", static_cast<unsigned>(mode & 07777)); }

// Kivo's reader, with its console line taken into the finding.
std::string* captured_print = nullptr;
// A GLib print handler gets the text and nothing else, so the string to fill has to be reached
// through a global pointer. While that is null the text is dropped.
void capture_print(const gchar* text) {
  if (captured_print != nullptr) *captured_print += text;
}

// The two flags are separate because a file can be accepted by the reader and still hold no valid
// sample; a file it refuses leaves opened false.
struct Sample {
  bool opened = false;  // the reader took the file (regular, own, trusted)
  bool valid = false;
  int32_t x = 0, y = 0, aux = 0;
  struct timespec modified {};
  std::string said;  // what the reader printed
};

Sample read_sample() {
  Sample s;
  s.modified = {0, 0};
  std::string said;
  captured_print = &said;
  GPrintFunc previous = g_set_print_handler(capture_print);
  // A marker: if the seconds are still -1 after the call, the reader did not get as far as filling
  // in the file's time, which is how a refused file is told from one with bad content.
  struct timespec modified = {-1, 0};
  // The reader leaves the aux code in the shared session and not in an argument, so it is preset
  // here and copied out after the call.
  session.aux_code = -1;
  s.valid = read_tavrix_data(&s.x, &s.y, &modified);
  // The old handler goes back before the pointer is cleared. Both have to happen before this
  // function returns, as the pointer refers to a local string.
  g_set_print_handler(previous);
  captured_print = nullptr;
  s.opened = modified.tv_sec != -1;
  s.modified = modified;
  s.aux = session.aux_code;
  while (!said.empty() && said.back() == '\n') said.pop_back();
  s.said = said;
  return s;
}

std::string sample_text(const Sample& s) { return format("raw (%d, %d), aux %d", s.x, s.y, s.aux); }

enum class RunLock { kFree, kBusy, kNoDirectory };

// Finds out whether a calibration is running by trying to take its lock. The answer holds only for
// the moment of the call, so live_check takes the lock itself and does not rely on it.
RunLock probe_run_lock() {
  int fd = -1;
  switch (tavrix::lock_calibration(&fd)) {
    case tavrix::LockResult::kLocked:
      // Closing the descriptor gives the lock up at once; keeping it would make a Kivo that starts
      // meanwhile, and the later live check, find it busy.
      close(fd);
      return RunLock::kFree;
    case tavrix::LockResult::kBusy:
      return RunLock::kBusy;
    case tavrix::LockResult::kNoDirectory:
      return RunLock::kNoDirectory;
  }
  return RunLock::kNoDirectory;
}

void look_at_directory(Findings& f) {
  const std::string dir = tavrix::system_path(tavrix::kDirectory);
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0) {
    const std::string parent = tavrix::directory_of(dir);
    // The errno of stat must be tested before access is called, because a failing access replaces
    // it. The message below then gives the reason why the parent cannot be written, such as a
    // missing permission.
    if (errno == ENOENT && access(parent.c_str(), W_OK) == 0) {
      f.add(Level::kNote, "driver directory",
            dir + " does not exist; Kivo creates it (mode 0775) when it starts");
    } else {
      f.add(Level::kProblem, "driver directory",
            dir + " does not exist and this user cannot create it (" + strerror(errno) +
                "), so Kivo cannot raise CalibStart and ends with status 255; run Kivo as root");
    }
    return;
  }
  if (!S_ISDIR(st.st_mode)) {
    f.add(Level::kProblem, "driver directory",
          dir +
              " is not a directory, so Kivo cannot raise CalibStart and ends with status 255; "
              "move it aside");
    return;
  }
  const std::string facts = format("%s, mode %s, owner uid %u", dir.c_str(),
                                   mode_text(st.st_mode).c_str(), static_cast<unsigned>(st.st_uid));
  if (access(dir.c_str(), W_OK) != 0) {
    // Kept in a variable because building the text makes further calls that may change errno.
    const int error = errno;
    f.add(Level::kProblem, "driver directory",
          facts +
              (error == EROFS ? ", is on a read-only file system"
                              : format(", is not writable by this user (uid %u): %s",
                                       static_cast<unsigned>(geteuid()), strerror(error))) +
              "; Kivo cannot raise CalibStart and ends with status 255" +
              (error == EROFS ? "; mount it writable" : "; run Kivo as root"));
    return;
  }
  f.add(Level::kOk, "driver directory", facts + ", writable by this user");
}

// The lock comes first: while a calibration runs, CalibStart is expected and says nothing. Only
// with no run under way do the two flags tell a finished calibration from one that broke off.
void look_at_flags(Findings& f, RunLock lock) {
  struct stat st {};
  const std::string start = tavrix::system_path(tavrix::kCalibStart);
  // With lstat a symbolic link counts as present even if its target is missing.
  const bool started = lstat(start.c_str(), &st) == 0;
  const bool finished = lstat(tavrix::system_path(tavrix::kCalibOk).c_str(), &st) == 0;
  if (lock == RunLock::kBusy) {
    f.add(Level::kNote, "flags",
          "a calibration is running now: Kivo holds " + tavrix::system_path(tavrix::kDirectory));
  } else if (!started) {
    f.add(Level::kOk, "flags", "no CalibStart, so no calibration is under way");
  } else if (finished) {
    f.add(Level::kOk, "flags",
          "CalibStart and CalibOK are left from a finished calibration, as Kivo leaves them");
  } else {
    f.add(Level::kNote, "flags",
          "CalibStart is left from a calibration that ended abnormally (no Kivo is running and "
          "there is no CalibOK), so the driver may still be taking touches as calibration "
          "samples; Kivo removes it when it starts, or remove it: rm " +
              start);
  }
}

void look_at_sample_file(Findings& f) {
  const std::string path = tavrix::system_path(tavrix::kCalibData);
  struct stat st {};
  // The link itself is looked at here, not its target, so the mode can later explain why the
  // reader refused it.
  if (lstat(path.c_str(), &st) != 0) {
    f.add(Level::kNote, "CalibData",
          path +
              " does not exist: the driver has written no sample yet; txdat doctor --touch "
              "checks that it does");
    return;
  }
  const Sample s = read_sample();
  // The reader reports only that it did not take the file; the reason is worked out from the mode
  // that lstat gave.
  if (!s.opened) {
    f.add(Level::kProblem, "CalibData",
          path + " is " +
              (S_ISLNK(st.st_mode)   ? "a symbolic link that Kivo does not follow here"
               : S_ISREG(st.st_mode) ? "a second name of another file"
                                     : "not a regular file") +
              ", so Kivo treats it as missing and every touch would lack its sample; remove it");
    return;
  }
  const std::string facts = path + ", a regular file, written " + age_text(s.modified);
  if (s.valid) {
    f.add(Level::kOk, "CalibData", facts + ", holds " + sample_text(s));
  } else {
    // A note is enough here, since old content does not matter once the driver writes a new sample
    // at the next touch.
    f.add(Level::kNote, "CalibData",
          facts + ", holds no valid sample" + (s.said.empty() ? "" : " (" + s.said + ")") +
              "; Kivo reads it anew at each touch");
  }
}

// The tests run from missing to not regular, not readable and not executable, and the first that
// applies is the only one reported. A missing tool is a note, as the calibration itself does not
// need it; the others are problems.
void look_at_update_tool(Findings& f) {
  const std::string tool = tavrix::system_path(tavrix::kUpdateTool);
  struct stat st {};
  if (stat(tool.c_str(), &st) != 0) {
    f.add(Level::kNote, "tx-update",
          tool + " is absent: the hand-over after a calibration is skipped");
    return;
  }
  const std::string facts = tool + ", mode " + mode_text(st.st_mode);
  if (!S_ISREG(st.st_mode)) {
    f.add(Level::kProblem, "tx-update",
          facts + ", is not a regular file: the hand-over fails; replace it");
  } else if (access(tool.c_str(), R_OK) != 0) {
    f.add(Level::kProblem, "tx-update",
          facts + ", is not readable by this user: Kivo skips the hand-over; run Kivo as root");
  } else if (access(tool.c_str(), X_OK) != 0) {
    f.add(Level::kProblem, "tx-update",
          facts +
              ", is not executable: the hand-over will be skipped; make it executable: chmod 755 " +
              tool);
  } else {
    f.add(Level::kOk, "tx-update",
          facts + ", ready: Kivo runs \"" + tool + " save\" after a calibration");
  }
}

// ---- the stored calibration -----------------------------------------------------

bool holds_factory_points(const SettingsRecord& record) {
  // Only the point mode and the whole points array are compared, so a record whose other settings
  // were changed still counts as never calibrated.
  const SettingsRecord factory = factory_default_record();
  return record.point_mode == factory.point_mode &&
         memcmp(record.points, factory.points, sizeof record.points) == 0;
}

// Adds a finding about the file under \"settings\" and, if the record is whole, one about its
// points under \"calibration\". A CRC mismatch is reported but does not end the check, so the
// stored points are still judged.
void look_at_settings(Findings& f, const std::string& path, const Area& area) {
  SettingsRecord record;
  const RecordCheck check = check_record(path, record);
  switch (check.load) {
    case Load::kUnreadable:
      // A file that does not exist is normal before the first calibration; every other reason for
      // failing to read it is a problem.
      if (check.error == ENOENT) {
        f.add(Level::kNote, "settings",
              path +
                  " does not exist: a calibration writes a new one whose other settings start "
                  "at zero; txdat reset writes the factory settings first");
      } else {
        f.add(Level::kProblem, "settings",
              path + " cannot be read: " + check.why +
                  "; put a regular file there (txdat reset writes the factory settings to " +
                  tavrix::kDefaultSettings + ")");
      }
      return;
    case Load::kShort:
      f.add(
          Level::kProblem, "settings",
          format("%s holds %zu of 136 bytes, a damaged record whose remains Kivo would carry into "
                 "the new one; txdat reset writes the factory settings, then calibrate",
                 path.c_str(), check.size));
      return;
    case Load::kWhole:
      break;
  }
  if (check.crc_matches()) {
    f.add(Level::kOk, "settings",
          format("%s: whole record, CRC 0x%08X matches", path.c_str(), check.stored_crc));
  } else {
    f.add(Level::kProblem, "settings",
          format("%s: CRC mismatch, stored 0x%08X, computed 0x%08X: a damaged record, whose other "
                 "settings Kivo would carry into the new one; txdat reset writes the factory "
                 "settings, then calibrate",
                 path.c_str(), check.stored_crc, check.computed_crc));
  }

  const int mode = record.point_mode;
  // A side of 0 means that the mode is not one of the square grids, so there are no points to fit.
  if (grid_side(mode) == 0) {
    f.add(Level::kNote, "calibration",
          format("point mode %d: no calibration of 4, 9, 16 or 25 points is stored", mode));
    return;
  }
  // Tested before the area, so that a machine without a display can still be told that it was
  // never calibrated.
  if (holds_factory_points(record)) {
    f.add(Level::kNote, "calibration", "point mode 4 with the factory corners: never calibrated");
    return;
  }
  if (!area.known) {
    f.add(Level::kNote, "calibration",
          format("point mode %d; without a display the calibrated size is unknown: txdat fit "
                 "--screen WxH judges it",
                 mode));
    return;
  }
  const MonitorGeometry& g = area.rectangle;
  // Only the width and height go in, not the origin, so the result is the same wherever the
  // monitor lies on the X screen.
  const CalibrationFit fit = fit_calibration(record, g.width, g.height, kFitThreshold);
  const std::string where = format("point mode %d, fit for %dx%d", mode, g.width, g.height);
  if (!fit.solved) {
    f.add(Level::kNote, "calibration",
          where + ": the raw points lie on one line, no map fits them; calibrate again");
    return;
  }
  const PointFit* worst = nullptr;
  int suspects = 0;
  for (const PointFit& p : fit.points) {
    // The comparison is strict, so of equal residuals the first point is kept. A solved fit must
    // hold at least one point, because worst is used without a null check below.
    if (worst == nullptr || p.residual > worst->residual) worst = &p;
    suspects += p.suspect;
  }
  if (suspects == 0) {
    f.add(Level::kOk, "calibration",
          format("%s: largest residual %.1f px, no likely mis-touch", where.c_str(),
                 worst->residual));
    return;
  }
  // The distance from the start of the array gives the index, so points are counted from 0 in this
  // message.
  const size_t index = static_cast<size_t>(worst - fit.points.data());
  f.add(Level::kNote, "calibration",
        format("%s: largest residual %.1f px at point %zu (raw (%d, %d), target (%d, %d)); %d "
               "likely mis-touch%s beyond %.0f px: calibrate again",
               where.c_str(), worst->residual, index, worst->raw_x, worst->raw_y, worst->target_x,
               worst->target_y, suspects, suspects == 1 ? "" : "es", kFitThreshold));
}

// ---- the live check -------------------------------------------------------------

// Stop signals arrive as data beside the X connection, so CalibStart is
// always taken down again.
struct StopSignals {
  sigset_t set{};
  // The signal mask as it was before, which the destructor puts back.
  sigset_t previous{};
  int fd = -1;
  bool start(std::string* why) {
    sigemptyset(&set);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, s);
    // The signals are blocked before the descriptor exists, so one that arrives in between stays
    // pending and is read later; unblocked, its default action would end the process with
    // CalibStart still up.
    if (sigprocmask(SIG_BLOCK, &set, &previous) != 0) {
      *why = strerror(errno);
      return false;
    }
    fd = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd < 0) *why = strerror(errno);
    return fd >= 0;
  }
  int taken() {
    signalfd_siginfo info{};
    // The descriptor does not block, so without a pending signal the read fails at once and the
    // result is 0.
    return read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)
               ? static_cast<int>(info.ssi_signo)
               : 0;
  }
  ~StopSignals() {
    if (fd >= 0) close(fd);
    // Once unblocked, a stop signal that was not read takes effect. In live_check this object is
    // declared before the one that holds CalibStart, so it is destroyed after it and the flag is
    // already down by then.
    sigprocmask(SIG_SETMASK, &previous, nullptr);
  }
};

// The run lock and CalibStart, held together and given up together.
// Whether CalibStart is up now; also for the handler of a lost display.
bool calib_start_raised = false;

void take_down_calib_start() {
  // Removes the file only if this process raised it, and the cleared flag makes a second call
  // harmless, as can happen when both the lost-display handler and the destructor run.
  if (calib_start_raised) unlink(tavrix::system_path(tavrix::kCalibStart).c_str());
  calib_start_raised = false;
}

// Every return from live_check passes through this destructor. The file goes before the lock is
// given up; the other way round, a Kivo that got the lock in between could have its own CalibStart
// deleted.
struct RaisedCalibStart {
  int lock_fd = -1;
  ~RaisedCalibStart() {
    take_down_calib_start();
    if (lock_fd >= 0) close(lock_fd);
  }
};

// Prints what was found so far, with the lost display as the last problem.
std::function<void(const std::string&)> report_lost_display;

// Xlib ends the process once this returns, so CalibStart goes down here.
int on_lost_display(Display* display) {
  // Remembered first, because taking the flag down clears it and the message has to say whether it
  // was up.
  const bool raised = calib_start_raised;
  take_down_calib_start();
  if (report_lost_display) {
    report_lost_display("lost the connection to display " + std::string(DisplayString(display)) +
                        (raised ? "; CalibStart is removed again" : ""));
  }
  fflush(stdout);
  return 0;
}

// Uses the steady clock, so setting the system time during the wait does not change the result.
long millis_since(Clock::time_point t) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// A sample counts if its file is no older than CalibStart. Both times are file time stamps, so
// they are not mixed with the process's own clock, and a file refused by the reader is ruled out
// before its time is looked at.
bool fresh(const Sample& s, const struct timespec& start) {
  return s.opened && s.valid && not_before(s.modified, start);
}

// Raises CalibStart as Kivo does, waits for one press and its release, then compares the time of
// CalibData with that of the flag. The order of the declarations matters: the signals are held
// back before the flag goes up and are let through only after it is down.
void live_check(Findings& f, const DisplayFacts& d, int seconds) {
  const std::string topic = "live check";
  if (d.display == nullptr) {
    f.add(Level::kProblem, topic, "not run: it needs the X display");
    return;
  }
  StopSignals stop;
  std::string why;
  if (!stop.start(&why)) {
    f.add(Level::kProblem, topic, "not run: cannot watch for Ctrl-C: " + why);
    return;
  }
  PressWatch watch;
  std::string warning;
  if (!watch.open(d.name, false, &why, &warning)) {
    f.add(Level::kProblem, topic, "not run: " + why);
    return;
  }
  XSetIOErrorHandler(on_lost_display);  // in place of the simulator's own

  RaisedCalibStart held;
  // The directory has to exist before the lock is taken on it; if it could not be made, the lock
  // reports kNoDirectory.
  tavrix::ensure_tavrix_directory();
  switch (tavrix::lock_calibration(&held.lock_fd)) {
    case tavrix::LockResult::kLocked:
      break;
    case tavrix::LockResult::kBusy:
      f.add(Level::kProblem, topic,
            "not run: another calibration holds " + tavrix::system_path(tavrix::kDirectory) +
                "; try again when it has ended");
      return;
    case tavrix::LockResult::kNoDirectory:
      f.add(Level::kProblem, topic,
            "not run: " + tavrix::system_path(tavrix::kDirectory) + " cannot be opened");
      return;
  }
  if (!tavrix::raise_flag(tavrix::kCalibStart, tavrix::FlagMode::kAsCreated, &why)) {
    f.add(Level::kProblem, topic,
          "cannot raise CalibStart: " + why + "; Kivo would fail there too");
    return;
  }
  // Set as soon as the file exists, since from here on both the destructor and the lost-display
  // handler go by it.
  calib_start_raised = true;
  struct stat st {};
  struct timespec start {};
  // The file's own time is the starting point that fresh compares with.
  if (lstat(tavrix::system_path(tavrix::kCalibStart).c_str(), &st) == 0) start = st.st_mtim;

  // Goes to stderr so that the JSON on stdout stays a single object.
  fprintf(stderr,
          "txdat doctor: CalibStart is raised; touch the screen once (waiting %d s, Ctrl-C ends "
          "the check)\n",
          seconds);
  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  bool pressed = false;
  PointerButton press;
  int signal_number = 0;
  for (;;) {
    PointerButton event;
    bool released = false;
    // Waiting events are taken before poll, since those already read from the connection would no
    // longer make its descriptor readable. The first press is kept and later ones are ignored, as
    // is a release that comes before any press.
    while (!released && watch.next(&event)) {
      if (event.press && !pressed)
        pressed = true, press = event;
      else if (!event.press && pressed)
        released = true;
    }
    if (released) break;
    // Worked out anew in each round, so events that do not finish the touch cannot lengthen the
    // wait beyond the deadline.
    const long left = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    if (left <= 0) break;
    pollfd fds[2] = {{watch.connection_fd(), POLLIN, 0}, {stop.fd, POLLIN, 0}};
    // An interrupted poll is no failure. The array is built afresh each round with revents at 0,
    // so the test below sees no leftover bits and the loop goes on.
    if (poll(fds, 2, static_cast<int>(left)) < 0 && errno != EINTR) {
      f.add(Level::kProblem, topic, std::string("poll: ") + strerror(errno));
      return;
    }
    if (fds[1].revents & POLLIN) {
      signal_number = stop.taken();
      break;
    }
  }

  // Read directly after the loop, because Kivo too reads the sample at the release; a later
  // reading would hide a driver that is too slow.
  const Sample at_release = read_sample();
  const std::string touch =
      !pressed        ? ""
      : press.located ? format("button %d at (%.0f, %.0f)", press.button, press.x, press.y)
                      : format("button %d, position unknown", press.button);
  if (signal_number != 0) {
    f.add(Level::kProblem, topic,
          format("stopped by %s before a touch came and went; CalibStart is removed again",
                 strsignal(signal_number)));
    return;
  }
  // Without a press the sample still helps to place the fault: a renewed file shows that the
  // driver works and the presses get lost on the way to the X server, otherwise the driver itself
  // is in question.
  if (!pressed) {
    f.add(
        Level::kProblem, topic,
        format("no touch came within %d s; CalibStart is removed again. ", seconds) +
            (fresh(at_release, start)
                 ? "CalibData was renewed (" + sample_text(at_release) +
                       "), so the driver writes samples, but its presses do not reach the X server"
                 : "Is the touch screen's input device run by the tavrix driver (xinput list)?"));
    return;
  }
  if (fresh(at_release, start)) {
    f.add(Level::kOk, topic,
          touch + ": the driver renewed CalibData before the release: " + sample_text(at_release));
    return;
  }
  const auto released_at = Clock::now();
  Sample late = at_release;
  // Looks again every 20 ms for up to a second. The result does not turn into ok; it only
  // separates a driver that writes too late from one that does not write at all.
  while (!fresh(late, start) && millis_since(released_at) < kLateSampleMillis) {
    usleep(20000);
    late = read_sample();
  }
  if (fresh(late, start)) {
    f.add(
        Level::kProblem, topic,
        format("%s: CalibData was renewed only after the release (within %ld ms): Kivo reads it at "
               "the release, takes the previous sample and stores no calibration",
               touch.c_str(), millis_since(released_at)));
    return;
  }
  // The press arrived but no fresh sample did, and the text adds whether the reader had refused
  // the file or found none.
  f.add(Level::kProblem, topic,
        touch + ": the press reached the X server, but the driver did not renew " +
            tavrix::system_path(tavrix::kCalibData) +
            (at_release.opened ? "" : " (it is missing or not a file Kivo reads)") +
            "; check that the touch screen's input device runs on the tavrix driver (xinput list) "
            "and that it may write " +
            tavrix::system_path(tavrix::kDirectory));
}

// ---- output ---------------------------------------------------------------------

void print_text(const Findings& f) {
  for (const Finding& finding : f.list) {
    // The level is padded to eight characters, one more than \"problem\" has, so the topics line
    // up.
    printf("%-8s%s: %s\n", level_name(finding.level), finding.topic.c_str(), finding.text.c_str());
  }
}

void print_json(const Findings& f, const DisplayFacts& d, const std::string& settings, int status) {
  printf("{\"display\": %s, \"settings\": %s, ", json_string(d.name).c_str(),
         json_string(settings).c_str());
  const TouchMonitorReport& r = d.report;
  // The temporary strings behind c_str() live until the whole printf statement has ended, so the
  // pointers are still valid while it prints.
  printf("\"touch_monitor\": {\"name\": %s, ",
         d.display != nullptr ? json_string(r.name).c_str() : "null");
  // The source is given as well when the search ended at an option without a value, as that line
  // is the one to correct.
  if (r.name_result == 1 || r.name_origin.ended_without_value) {
    printf("\"source\": {\"path\": %s, \"line\": %d}, ", json_string(r.name_origin.path).c_str(),
           r.name_origin.line);
  } else {
    printf("\"source\": null, ");
  }
  if (d.area.known) {
    const MonitorGeometry& g = d.area.rectangle;
    printf("\"output\": %s, \"rectangle\": [%d, %d, %d, %d]}, ",
           d.area.output.empty() ? "null" : json_string(d.area.output).c_str(), g.x, g.y, g.width,
           g.height);
  } else {
    printf("\"output\": null, \"rectangle\": null}, ");
  }
  printf("\"outputs\": [");
  // A flag and not the index decides on the comma, because outputs without information are skipped
  // and the first one printed need not be the first in the list.
  bool first = true;
  for (const ScannedOutput& o : r.scan.outputs) {
    if (!o.info) continue;
    printf("%s{\"name\": %s, \"connected\": %s, \"rectangle\": ", first ? "" : ", ",
           json_string(o.name).c_str(), o.connection == RR_Connected ? "true" : "false");
    if (o.has_rectangle) {
      printf("[%d, %d, %d, %d]}", o.rectangle.x, o.rectangle.y, o.rectangle.width,
             o.rectangle.height);
    } else {
      printf("null}");
    }
    first = false;
  }
  printf("], \"findings\": [");
  for (size_t i = 0; i < f.list.size(); ++i) {
    const Finding& finding = f.list[i];
    printf("%s{\"level\": \"%s\", \"topic\": %s, \"text\": %s}", i ? ", " : "",
           level_name(finding.level), json_string(finding.topic).c_str(),
           json_string(finding.text).c_str());
  }
  printf("], \"exit_status\": %d}\n", status);
}

bool parse_seconds(const std::string& text, int* seconds) {
  // At most six digits keep atoi within range, and 999999 s are still under the limit of an int
  // once live_check has turned them into milliseconds for poll.
  if (text.empty() || text.size() > 6) return false;
  for (char c : text) {
    if (!isdigit(static_cast<unsigned char>(c))) return false;
  }
  *seconds = atoi(text.c_str());
  // A wait of 0 is refused, though all its characters are digits.
  return *seconds > 0;
}

}  // namespace

// Reads the arguments, runs the checks in a fixed order and prints all findings at the end.
// Returns 1 if there is a problem among them, otherwise 0, or the value of usage_error when the
// arguments are wrong.
int run_doctor(const std::vector<std::string>& args, int (*usage_error)(const char* problem)) {
  bool json = false;
  bool touch = false;
  int seconds = kDefaultTouchSeconds;
  std::string path = tavrix::kDefaultSettings;
  int files = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--json") {
      json = true;
    } else if (arg == "--touch") {
      touch = true;
      // A number right after it is the wait; anything else is the next argument.
      if (i + 1 < args.size() && !args[i + 1].empty() &&
          isdigit(static_cast<unsigned char>(args[i + 1][0]))) {
        // The first digit decides that this is meant as a number, so \"5x\" is an error here and
        // is not taken as a file name.
        if (!parse_seconds(args[i + 1], &seconds))
          return usage_error("--touch takes a whole number of seconds, 1 or more");
        ++i;
      }
    } else if (arg.rfind("--", 0) == 0) {
      // Only two leading dashes make an unknown option; an argument with a single one is taken as
      // the file.
      return usage_error(("unknown option " + arg).c_str());
    } else {
      path = arg, ++files;
    }
  }
  if (files > 1) return usage_error("doctor takes one file");

  Findings findings;
  DisplayFacts display;
  // Xlib ends the process after a lost connection, so the normal output at the end would not be
  // reached. This prints what has been gathered so far, with status 1, the one Xlib exits with.
  report_lost_display = [&](const std::string& what) {
    findings.add(Level::kProblem, "display", what);
    json ? print_json(findings, display, path, 1) : print_text(findings);
  };
  // Set before the display is opened, so a connection lost during the very first check is reported
  // too.
  XSetIOErrorHandler(on_lost_display);
  // Has to come first: it fills in the area that look_at_settings measures against and the
  // connection that live_check requires.
  look_at_display(findings, display);
  look_at_directory(findings);
  look_at_flags(findings, probe_run_lock());
  look_at_sample_file(findings);
  look_at_update_tool(findings);
  look_at_settings(findings, path, display.area);
  // Runs last because it raises CalibStart and may cause a new CalibData, which would change what
  // the checks of the flags and the sample file report.
  if (touch) live_check(findings, display, seconds);

  const int status = findings.any_problem() ? 1 : 0;
  json ? print_json(findings, display, path, status) : print_text(findings);
  return status;
}
