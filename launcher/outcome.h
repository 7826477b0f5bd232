// What the menu's launcher makes of a calibration run through pkexec: check
// the stored calibration, say nothing (the person cancelled), or tell why
// nothing was calibrated. Plain logic, no toolkit.
#pragma once

#include <string>

// The programs the launcher starts, by absolute path.
inline constexpr char kPkexecProgram[] = "/usr/bin/pkexec";
inline constexpr char kKivoProgram[] = "/usr/bin/Kivo";
inline constexpr char kVerifyProgram[] = "/usr/bin/kivo-verify";
// Kivo's run from the menu: nine targets, ended as a cancel when nobody touches for two minutes.
inline constexpr const char* kKivoArguments[] = {"--timeout", "120", "9"};

// Kivo's own line once the record and the flags are written, before the
// update tool takes over; the launcher names no settings file, so the default.
inline constexpr char kStoredLine[] = "[Kivo] calibration stored in /etc/tavrix/tavrix.dat";

// How pkexec ended: its exit status, or the signal that ended it.
struct RunEnd {
  bool exited = true;
  int status = 0;
  int signal = 0;
};

enum class Next {
  kCheck,          // a calibration was stored: kivo-verify follows
  kNothing,        // Escape or the window closed: the person knows
  kNoAgent,        // pkexec could not ask (no agent), or the account may not calibrate: 127
  kDismissed,      // the request for the password was dismissed: 126
  kNotCalibrated,  // Kivo ended without storing
};

struct Decision {
  Next next = Next::kNothing;
  std::string line;  // the last word of whoever ended the run, for the person; may be ""
};

// Judged on what was printed, not the status alone: Escape and a stored
// calibration both end with 0, and the update tool's status replaces Kivo's.
// `output` is what pkexec and Kivo printed on both streams, in order.
Decision decide(const RunEnd& end, const std::string& output);
