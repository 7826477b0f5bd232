// txdat doctor: the command line, and the checks run in order over the
// display, the driver's files, the stored calibration and, on request, a touch.
#include "doctor.h"

#include <X11/Xlib.h>

#include <cctype>
#include <cstdlib>

#include "doctor_checks.h"
#include "tavrix_files.h"

namespace {

constexpr int kDefaultTouchSeconds = 15;

bool parse_seconds(const std::string& text, int* seconds) {
  if (text.empty() || text.size() > 6) return false;
  for (char c : text) {
    if (!isdigit(static_cast<unsigned char>(c))) return false;
  }
  *seconds = atoi(text.c_str());
  return *seconds > 0;
}

}  // namespace

using namespace doctor;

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
        if (!parse_seconds(args[i + 1], &seconds))
          return usage_error("--touch takes a whole number of seconds, 1 or more");
        ++i;
      }
    } else if (arg.rfind("--", 0) == 0) {
      return usage_error(("unknown option " + arg).c_str());
    } else {
      path = arg, ++files;
    }
  }
  if (files > 1) return usage_error("doctor takes one file");

  Findings findings;
  DisplayFacts display;
  report_lost_display = [&](const std::string& what) {
    findings.add(Level::kProblem, "display", what);
    json ? print_json(findings, display, path, 1) : print_text(findings);
  };
  XSetIOErrorHandler(on_lost_display);
  look_at_display(findings, display);
  look_at_x_server(findings, display);
  look_at_directory(findings);
  look_at_flags(findings, probe_run_lock());
  look_at_sample_file(findings);
  look_at_update_tool(findings);
  look_at_settings(findings, path, display.area);
  if (touch) live_check(findings, display, seconds);

  const int status = findings.any_problem() ? 1 : 0;
  json ? print_json(findings, display, path, status) : print_text(findings);
  return status;
}
