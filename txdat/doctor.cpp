// txdat doctor: the command line, and the checks run in order over the
// display, the driver's files, the stored calibration and, on request, a touch.
#include "doctor.h"

#include <X11/Xlib.h>

#include <cctype>
#include <cstdlib>

#include "command_line.h"
#include "doctor_checks.h"
#include "tavrix_files.h"

namespace {

constexpr int kDefaultTouchSeconds = 15;

// The limit of six digits keeps atoi within an int: 999999 is the largest value taken. "000"
// passes the digit test but returns false because it gives 0, and by then *seconds is already
// overwritten.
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

int run_doctor(const Subcommand& self, const std::vector<std::string>& args) {
  bool json = false;
  bool touch = false;
  int seconds = kDefaultTouchSeconds;
  enum { kJson, kTouch };
  // The returned text is the error, "" when the option is accepted. The enum above must keep the
  // order of the option list given to read_subcommand: json is 0, touch is 1.
  const auto take = [&](size_t option, const std::string& value) -> std::string {
    if (option == kJson) {
      json = true;
      return "";
    }
    touch = true;
    if (!value.empty() && !parse_seconds(value, &seconds)) return "--touch takes a whole number of seconds, 1 or more";
    return "";
  };
  std::string path;
  int status = kExitOk;
  if (!read_subcommand(self, args, {{"json", 0, cli::Takes::kNothing}, {"touch", 0, cli::Takes::kNumberIfNext}}, take,
                       &path, &status))
    return status;

  Findings findings;
  DisplayFacts display;
  // Set before the handler is installed, so a connection lost in a later check still prints what
  // was found until then. It holds references to locals of this call.
  report_lost_display = [&](const std::string& what) {
    findings.add(Level::kProblem, "display", what);
    json ? print_json(findings, display, path, kExitProblem) : print_text(findings);
  };
  XSetIOErrorHandler(on_lost_display);
  look_at_display(findings, display);
  look_at_x_server(findings, display);
  look_at_directory(findings);
  look_at_flags(findings, probe_run_lock(), path);
  look_at_temporaries(findings, path);
  look_at_sample_file(findings);
  look_at_update_tool(findings);
  // look_at_display must have run by now, as it fills display.area; with the area unknown the fit
  // is not judged.
  look_at_settings(findings, path, display.area);
  if (touch) live_check(findings, display, seconds);

  status = findings.any_problem() ? kExitProblem : kExitOk;
  json ? print_json(findings, display, path, status) : print_text(findings);
  return status;
}
