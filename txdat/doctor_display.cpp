// txdat doctor: what the display shows, its outputs, and which touch monitor
// Kivo would calibrate, asked through the same lookup Kivo runs at start-up.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cctype>

#include "doctor_checks.h"
#include "geometry_scan.h"
#include "monitor_geometry.h"
#include "monitor_name.h"

namespace doctor {
namespace {

// The order is x, y, width, height: a 1920x1080 monitor to the right of a 1280 pixel wide one
// reads "(1280, 0, 1920, 1080)".
std::string rectangle_text(const MonitorGeometry& g) {
  return format("(%d, %d, %d, %d)", g.x, g.y, g.width, g.height);
}

// A name as a person may have meant it: case, dashes and blanks set aside.
std::string loose(const std::string& name) {
  // "HDMI-1", "hdmi_1" and "Hdmi 1" all become "hdmi1". The loop variable is an unsigned char
  // because isspace and tolower are undefined for negative values other than EOF.
  std::string out;
  for (unsigned char c : name) {
    if (c != '-' && c != '_' && !isspace(c)) out += static_cast<char>(tolower(c));
  }
  return out;
}

std::string name_origin_text(const MonitorNameOrigin& origin) {
  return format("%s line %d", origin.path.c_str(), origin.line);
}

// The order of the tests matters. Without info nothing else is looked at, and borrowed comes
// before own_crtc because a borrowing output has no CRTC of its own and would otherwise be
// reported as switched off.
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
    // An output without info belongs to neither list. Any connection other than RR_Connected, an
    // unknown one included, counts as disconnected, which agrees with the wording in output_line.
    if (!o.info || (o.connection == RR_Connected) != connected) continue;
    if (!names.empty()) names += ", ";
    names += shown(o.name);
  }
  return names;
}

// With A connected and B and C not, the text is "A (connected); B, C (disconnected)". A side
// without names is left out together with its label.
std::string output_names(const ScanReport& scan) {
  const std::string on = names_of(scan, true), off = names_of(scan, false);
  if (on.empty() && off.empty()) return "none";
  if (off.empty()) return on + " (connected)";
  return (on.empty() ? "" : on + " (connected); ") + off + " (disconnected)";
}

// The text for kScanned holds only when the scan ended without a usable output. That is the case
// here, because the one caller, cover_the_whole_screen, runs only after the lookup found nothing.
// The "?" is for a value outside the enum.
const char* step_text(GeometryStep step) {
  switch (step) {
    case GeometryStep::kNoDisplay:
      return "there is no display connection";
    case GeometryStep::kNoRandr:
      return "the X server has no RandR extension";
    case GeometryStep::kRandrTooOld:
      return "the X server's RandR is older than 1.2";
    case GeometryStep::kNoLibrary:
      return "neither libXrandr.so nor libXrandr.so.2 loads";
    case GeometryStep::kNoEntryPoints:
      return "libXrandr lacks one of the RandR 1.2 entry points";
    case GeometryStep::kScanned:
      return "RandR shows no connected output with a CRTC";
  }
  return "?";
}

// Lines meant for the touch monitor that the lookup passes over: each one is
// a problem when it names another output than the one Kivo looks for.
void look_at_near_misses(Findings& f, const TouchMonitorReport& r) {
  const bool named = r.name_result;
  for (const MonitorNearMiss& miss : find_monitor_near_misses()) {
    const std::string where = format("%s line %d", miss.path.c_str(), miss.line);
    const std::string option = "Option \"Monitor\" \"" + shown(miss.name) + "\"";
    // A passed-over line does no harm when the lookup found a name elsewhere and it is the same
    // one. If no name was found, or another one, the user's wish is lost and the finding becomes a
    // problem.
    const Level level = named && miss.name == r.name ? Level::kNote : Level::kProblem;
    switch (miss.kind) {
      case NearMissKind::other_file:
        f.add(level, "touch monitor",
              where + " sets " + option +
                  " for a tavrix device, but Kivo reads only 99-input-tavrix.conf in the "
                  "xorg.conf.d directories and /etc/X11/xorg.conf; move the option to "
                  "/etc/X11/xorg.conf.d/99-input-tavrix.conf");
        break;
      case NearMissKind::case_differs:
        // An empty name means that the Driver line itself is in another case, so there is no
        // output name to compare. The level then depends only on whether some source did name a
        // monitor.
        if (miss.name.empty()) {
          f.add(named ? Level::kNote : Level::kProblem, "touch monitor",
                where +
                    " names the tavrix driver in another case, which the X server takes but "
                    "Kivo passes over, so no Monitor option after it counts for Kivo; write it "
                    "Driver \"tavrix\"");
        } else {
          f.add(level, "touch monitor",
                where + " names " + shown(miss.name) +
                    " in an Option \"Monitor\" written in another case, which the X server "
                    "takes but Kivo passes over; write it " + option);
        }
        break;
      // This stays a note whatever the name is, since a comment has no effect on the X server
      // either and may have been left there on purpose.
      case NearMissKind::commented_out:
        f.add(Level::kNote, "touch monitor",
              where + " is a comment: its " + option +
                  " counts neither for the X server nor for Kivo; remove the # to name " +
                  shown(miss.name));
        break;
      case NearMissKind::unquoted:
        f.add(level, "touch monitor",
              where + " gives Option \"Monitor\" the name " + shown(miss.name) +
                  " without double quotes, so Kivo passes it over; write it " + option);
        break;
    }
  }
}

// A source read after the one that named the monitor is never used: say so,
// or a name changed there would seem to count.
void look_at_unused_sources(Findings& f, const TouchMonitorReport& r) {
  // Without a name in use there is no winner to compare the others with;
  // say_where_the_name_came_from has already told why none was found.
  if (!r.name_result) return;
  const std::vector<MonitorNameSource> sources = find_monitor_names_of_every_source();
  // Entry 0 is the source that gave r.name, so the unused ones start at 1. A single source, or
  // none, adds no finding.
  for (size_t i = 1; i < sources.size(); ++i) {
    const MonitorNameSource& unused = sources[i];
    const std::string where = name_origin_text(unused.origin);
    const std::string winner = name_origin_text(r.name_origin) + ", read first,";
    // The same name twice changes nothing today and is a note. A different name is a problem,
    // because whoever wrote it expects an output that Kivo will not take.
    if (unused.name == r.name) {
      f.add(Level::kNote, "touch monitor",
            where + " names " + shown(unused.name) + " too, but Kivo does not read it: " + winner +
                " names the same output");
    } else {
      f.add(Level::kProblem, "touch monitor",
            where + " names " + shown(unused.name) + ", which Kivo does not use: " + winner + " names " +
                shown(r.name) +
                " (Kivo reads the HAL policy file, then 99-input-tavrix.conf in the xorg.conf.d "
                "directories, then /etc/X11/xorg.conf); name the touch monitor's output in one "
                "of them only");
    }
  }
}

// One line per output that could show a picture; the disconnected ones,
// often a dozen on one card, share a line.
void list_outputs(Findings& f, const TouchMonitorReport& r) {
  if (r.reached == GeometryStep::kScanned) {
    for (const ScannedOutput& o : r.scan.outputs) {
      // Only outputs known to be disconnected are held back for the shared line below. One without
      // info, or with an unknown connection, still gets a line of its own that tells its state.
      if (o.info && o.connection == RR_Disconnected) continue;
      f.add(Level::kOk, "output " + (o.info ? shown(o.name) : std::string("(unnamed)")),
            output_line(o));
    }
    const std::string off = names_of(r.scan, false);
    if (!off.empty()) f.add(Level::kOk, "outputs disconnected", off);
  }
}

// Which file named the touch monitor, or why none did.
void say_where_the_name_came_from(Findings& f, const TouchMonitorReport& r) {
  // Of the three outcomes only the option without a value is a problem: somebody meant to name an
  // output and the search stopped there. Naming none at all is an ordinary setup, so it is a note,
  // though both lead to the search for CRT1.
  if (r.name_result) {
    f.add(Level::kOk, "touch monitor",
          shown(r.name) + ", named in " + name_origin_text(r.name_origin));
  } else if (r.name_origin.ended_without_value) {
    f.add(Level::kProblem, "touch monitor",
          name_origin_text(r.name_origin) +
              " has Option \"Monitor\" without a value, which ends the search, so Kivo looks for "
              "an output named CRT1; give the option the output's name in double quotes");
  } else {
    f.add(Level::kNote, "touch monitor",
          "no configuration file names one (the HAL policy file, 99-input-tavrix.conf in the "
          "xorg.conf.d directories, /etc/X11/xorg.conf), so Kivo looks for an output named CRT1");
  }
}

// Several X screens: Kivo asks RandR nothing and calibrates its window's screen.
void cover_the_window_screen(Findings& f, DisplayFacts& d, int width, int height) {
  const TouchMonitorReport& r = d.report;
  // The size is that of the default screen, and the empty output name stands for the whole screen.
  // look_at_settings later judges the stored fit against this rectangle.
  d.area = {true, {0, 0, width, height}, ""};
  f.add(Level::kNote, "touch monitor",
        format("the display has %d X screens: Kivo asks RandR nothing and calibrates its "
               "window's screen, screen %d %s, from (0, 0)",
               d.screens, d.screen, rectangle_text(d.area.rectangle).c_str()) +
            (r.name_result ? "; the name " + shown(r.name) + " is not used" : ""));
}

// No output found: Kivo covers the whole screen.
void cover_the_whole_screen(Findings& f, DisplayFacts& d, int width, int height) {
  const TouchMonitorReport& r = d.report;
  d.area = {true, {0, 0, width, height}, ""};
  const std::string text = std::string(step_text(r.reached)) +
                           ", so Kivo covers the whole screen " +
                           rectangle_text(d.area.rectangle);
  // Covering the whole screen is a problem only if a name was configured, for then the touch
  // monitor was meant to be one output and the calibration would spread over all of them.
  f.add(r.name_result ? Level::kProblem : Level::kNote, "calibration area",
        r.name_result ? text + ", not " + shown(r.name) + " alone" : text);
}

// The output RandR gave: the named one, or the fallback and why the name missed.
void take_the_found_output(Findings& f, DisplayFacts& d, const MonitorGeometry& geometry) {
  const TouchMonitorReport& r = d.report;
  // The index is used without a check, so this may run only after get_touch_monitor_geometry
  // returned true; look_at_touch_monitor sees to that.
  const ScannedOutput& chosen = r.scan.outputs[static_cast<size_t>(r.scan.chosen)];
  // The area keeps the name as RandR gave it, while shown() is applied only to the text that is
  // printed.
  d.area = {true, geometry, chosen.name};
  const std::string taken = shown(chosen.name) + " " + rectangle_text(geometry);
  if (r.scan.choice == ScanChoice::kByName) {
    f.add(Level::kOk, "calibration area", "Kivo will calibrate " + taken);
    return;
  }
  const char* how = r.scan.choice == ScanChoice::kAtOrigin ? "the output at the origin"
                                                           : "the first usable output";
  // With no name configured the fallback is the expected way to pick an output, so it is reported
  // as fine, with the rule that picked it. Past this point a name was given and missed.
  if (!r.name_result) {
    f.add(Level::kOk, "calibration area", "Kivo will calibrate " + taken + ", " + how);
    return;
  }

  // The named output is missing or unusable: say which, and what exists.
  const std::string name = r.name;
  // This reason stands unless the loop meets an output with exactly the configured name; then it
  // is replaced by what keeps that output from being used.
  std::string why = "no output is named " + shown(name);
  std::string meant;
  for (const ScannedOutput& o : r.scan.outputs) {
    if (!o.info) continue;
    if (o.name == name) {
      why = "the output " + shown(name) + " is " +
            (o.connection != RR_Connected ? "not connected"
             : !o.has_rectangle           ? "switched off (no CRTC)"
                                          : "not usable");
    } else if (meant.empty() && loose(o.name) == loose(name)) {
      // Only the first loose match is kept, and only as a hint. With "hdmi1" configured and an
      // output "HDMI-1" present, the reason stays "no output is named", and the text goes on with
      // "Did you mean" and the real name.
      meant = o.name;
    }
  }
  std::string text = why + "; Kivo falls back to " + taken + ", " + how +
                     ". Outputs: " + output_names(r.scan) + ". ";
  text += meant.empty() ? "Put" : "Did you mean " + shown(meant) + "? Put";
  text += " the touch monitor's output name in " + name_origin_text(r.name_origin);
  f.add(Level::kProblem, "touch monitor", text);
}

// The outputs as RandR lists them, where the name came from and what nearly
// named it, then the area Kivo will cover and why.
void look_at_touch_monitor(Findings& f, DisplayFacts& d) {
  const int width = DisplayWidth(d.display, d.screen), height = DisplayHeight(d.display, d.screen);
  MonitorGeometry geometry{};
  // This call fills d.report, which all the steps below read, so it has to come first. The report
  // is used even when no output was found, to tell how far the lookup got.
  const bool found = get_touch_monitor_geometry(d.display, &geometry, &d.report);
  list_outputs(f, d.report);
  say_where_the_name_came_from(f, d.report);
  look_at_unused_sources(f, d.report);
  look_at_near_misses(f, d.report);
  // Several screens are tested before the result of the lookup, because Kivo asks RandR nothing in
  // that case; an output found here would not be the area it calibrates.
  if (d.screens > 1) {
    cover_the_window_screen(f, d, width, height);
  } else if (!found) {
    cover_the_whole_screen(f, d, width, height);
  } else {
    take_the_found_output(f, d, geometry);
  }
}

}  // namespace

// Both early returns leave d.display null and d.area unknown. The run goes on all the same: the
// checks of the files need no display, and look_at_settings skips the fit when the area is
// unknown.
void look_at_display(Findings& f, DisplayFacts& d) {
  // Given null, XDisplayName returns the name XOpenDisplay would try, taken from DISPLAY. An empty
  // result therefore means that the variable is unset or empty.
  const char* name = XDisplayName(nullptr);
  d.name = name != nullptr ? name : "";
  if (d.name.empty()) {
    f.add(Level::kProblem, "display",
          "DISPLAY is not set, so there is no X display to look at; run this in the desktop "
          "session where Kivo will run");
    return;
  }
  // The connection belongs to d from here on, and the destructor of DisplayFacts closes it, so no
  // path in this method does.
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
  // XRRQueryVersion returns zero when the server lacks the extension. The version is only printed
  // here; the lookup of the touch monitor reports its own step for a missing or old RandR.
  const std::string randr = XRRQueryVersion(d.display, &major, &minor)
                                ? format("RandR %d.%d", major, minor)
                                : std::string("no RandR");
  // A usual line is ":0 answers: 1 X screen, screen 0 is 1920x1080, RandR 1.5".
  f.add(Level::kOk, "display",
        format("%s answers: %d X screen%s, screen %d is %dx%d, %s", d.name.c_str(), d.screens,
               d.screens == 1 ? "" : "s", d.screen, DisplayWidth(d.display, d.screen),
               DisplayHeight(d.display, d.screen), randr.c_str()));
  look_at_touch_monitor(f, d);
}

}  // namespace doctor
