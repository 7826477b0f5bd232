// What the menu's launcher makes of a run through pkexec: of Kivo's (check
// the stored calibration, say nothing because the person cancelled, or tell
// why nothing was calibrated) and of txdat undo's. Plain logic, no toolkit.
#pragma once

#include <string>
#include <vector>

#include "programs.h"

// How a program ended: its exit status, or the signal that ended it.
struct RunEnd {
  bool exited = true;
  int status = 0;
  int signal = 0;
};

// The output in lines, a carriage return before a line end dropped.
std::vector<std::string> lines_of(const std::string& output);

// Why pkexec ran nothing. It then ends with 126 or 127 and says why in a line
// of its own, which tells the 127s apart.
enum class PkexecRefusal {
  kNone,           // pkexec ran the program
  kDismissed,      // 126: the request for the password was dismissed
  kNoAgent,        // 127: no authentication agent could ask for it
  kNotAuthorized,  // 127: polkit said no for this account
  kNoPolkit,       // 127: polkit is not running
  kOther,          // 127 for another reason, such as a program it could not run
};

struct PkexecAnswer {
  PkexecRefusal refusal = PkexecRefusal::kNone;
  std::string line;  // pkexec's own line, for the log; may be ""
};

// Neither Kivo nor txdat ends with 126 or 127; pkexec does when it ran nothing.
PkexecAnswer pkexec_answer(const RunEnd& end, const std::vector<std::string>& lines);

enum class Next {
  kCheck,          // a calibration was stored: kivo-verify follows
  kNothing,        // Escape or the window closed: the person knows
  kRefused,        // pkexec did not run Kivo
  kBusy,           // another calibration is running
  kIdle,           // nobody touched a target before Kivo's idle limit
  kNotCalibrated,  // Kivo ended without storing for another reason
};

struct Decision {
  Next next = Next::kNothing;
  PkexecRefusal refusal = PkexecRefusal::kNone;  // kRefused: why
  // kCheck: Kivo kept the record it replaced beside the settings file, so
  // txdat undo can bring it back. Not so for the first calibration of a
  // fresh file, or when Kivo said the copy could not be kept (an older copy
  // may lie there, which is not the record from before).
  bool previous_kept = false;
  std::string line;  // the last word of whoever ended the run, for the log; may be ""
};

// Judged on what was printed, not on the status alone: Escape and a stored
// calibration both end with 0, and the update tool's status replaces Kivo's.
// `output` is what pkexec and Kivo printed on both streams, in order;
// `settings` the file Kivo calibrated.
Decision decide(const RunEnd& end, const std::string& output, const std::string& settings = kSettingsPath);

enum class UndoEnd {
  kUndone,   // txdat put the record from before back
  kRefused,  // pkexec did not run txdat
  kFailed,   // txdat ran and did not put it back, or could not say so
};

struct UndoResult {
  UndoEnd end = UndoEnd::kFailed;
  PkexecRefusal refusal = PkexecRefusal::kNone;  // kRefused: why
  std::string line;                              // pkexec's or txdat's last word, for the log
};

// By txdat's exit status: only 0 means the record from before is back. An
// undo that never started (no pipe, no fork) put nothing back.
UndoResult judge_undo(bool started, const RunEnd& end, const std::string& output);
