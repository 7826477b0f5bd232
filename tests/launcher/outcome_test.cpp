// What the menu's launcher makes of a pkexec run of Kivo and of txdat undo:
// tables of endings as pkexec, Kivo and txdat really print them.
#include <gtest/gtest.h>

#include "outcome.h"

namespace {

// Runs the launcher's two judgements, decide for a calibration and judge_undo for an undo, over
// tables that pair an exit with printed text. Both need the text because a status alone is
// ambiguous: 127 can come from pkexec or, after a stored calibration, from the update tool. In
// decide's rows a stored line outweighs the status; without one, the status and the other lines
// count. Refusals by pkexec are sorted into the same kinds for both, and the line that gives the
// reason comes back for the log.
constexpr char kNoAgentLine[] =
    "Error creating textual authentication agent: Error opening current controlling terminal for the process "
    "(`/dev/tty'): No such device or address";
// Without a system bus pkexec cannot reach polkit at all. An undo row has the same opening but
// ends in "Could not connect: x" and expects the same refusal, so the system's error text at the
// end must not decide.
constexpr char kNoBusLine[] =
    "Error getting authority: Error initializing authority: Could not connect: No such file or directory";
// Here the bus answers but has no service of polkit's name. The wording differs from the line
// above, yet both must come out as kNoPolkit.
constexpr char kNoDaemonLine[] =
    "Error checking for authorization org.kivo.calibrate: GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: "
    "The name org.freedesktop.PolicyKit1 was not provided by any .service files";

// In the rows, refusal differs from kNone only beside Next::kRefused, and previous_kept is true
// only beside Next::kCheck.
struct EndingCase {
  const char* name;
  // Whether it exited, the status, and the signal that killed it. {true, 143, 0} is an ordinary
  // exit with 128 + 15, while {false, -1, 9} is a death by signal 9.
  RunEnd end;
  std::string output;
  Next next;
  PkexecRefusal refusal;
  // True when a calibration was stored and the output says neither that the settings file was
  // missing nor that its record could not be kept. A missing line about other.dat leaves it true.
  bool previous_kept;
  // The line for the log, without its newline. It is empty for kCheck and kNothing, and where a
  // refused or killed run printed nothing.
  std::string line;
};

// The stored text counts only at the start of a line and with the settings file's name; after
// "[Kivo] warning: x", or with /tmp/x, it does not. Given that line, statuses 0, 7, 127 and 143
// all lead to the check. Without it, 0 is a cancelled run, 126 and 127 are refusals, and Kivo's
// lines tell the rest apart. The idle line needs its number: "for 120 seconds" is kIdle, the same
// line without it kNotCalibrated.
const EndingCase kEndings[] = {
    {"stored over a record, no update tool",
     {true, 0, 0},
     "[TAVRIX] Loading config file /etc/tavrix/tavrix.dat OK !\n[Kivo] calibration stored in /etc/tavrix/tavrix.dat\n",
     Next::kCheck,
     PkexecRefusal::kNone,
     true,
     ""},
    {"stored, the update tool's own status",
     {true, 7, 0},
     "[Kivo] calibration stored in /etc/tavrix/tavrix.dat\ntx-update: saved\n",
     Next::kCheck,
     PkexecRefusal::kNone,
     true,
     ""},
    {"stored, the tool ends with pkexec's numbers",
     {true, 127, 0},
     "[Kivo] calibration stored in /etc/tavrix/tavrix.dat\n",
     Next::kCheck,
     PkexecRefusal::kNone,
     true,
     ""},
    {"a stop signal during the commit: stored all the same",
     {true, 143, 0},
     "[TAVRIX] Loading config file /etc/tavrix/tavrix.dat OK !\n"
     "[Kivo] stopped by signal 15 (Terminated) during the commit: the calibration is stored, /usr/sbin/tx-update is "
     "not started\n",
     Next::kCheck,
     PkexecRefusal::kNone,
     true,
     ""},
    {"stored over no file: nothing to go back to",
     {true, 0, 0},
     "[TAVRIX] Config file /etc/tavrix/tavrix.dat does not exist !\n"
     "[Kivo] calibration stored in /etc/tavrix/tavrix.dat\n",
     Next::kCheck,
     PkexecRefusal::kNone,
     false,
     ""},
    {"stored, the record before could not be kept",
     {true, 0, 0},
     "[TAVRIX] Loading config file /etc/tavrix/tavrix.dat OK !\n"
     "[Kivo] warning: the record before this calibration could not be kept in /etc/tavrix/tavrix.dat.previous: "
     "No space left on device\n"
     "[Kivo] calibration stored in /etc/tavrix/tavrix.dat\n",
     Next::kCheck,
     PkexecRefusal::kNone,
     false,
     ""},
    {"another file's missing line says nothing of ours",
     {true, 0, 0},
     "[TAVRIX] Config file /etc/tavrix/other.dat does not exist !\n"
     "[Kivo] calibration stored in /etc/tavrix/tavrix.dat\n",
     Next::kCheck,
     PkexecRefusal::kNone,
     true,
     ""},
    {"Escape: status 0 and no stored line",
     {true, 0, 0},
     "[Kivo] Escape pressed: calibration cancelled\n",
     Next::kNothing,
     PkexecRefusal::kNone,
     false,
     ""},
    {"the window closed",
     {true, 0, 0},
     "[Kivo] the window was closed: calibration cancelled\n",
     Next::kNothing,
     PkexecRefusal::kNone,
     false,
     ""},
    {"a stored line that names another file is not ours",
     {true, 0, 0},
     "[Kivo] calibration stored in /tmp/x\n",
     Next::kNothing,
     PkexecRefusal::kNone,
     false,
     ""},
    {"the stored text inside another line",
     {true, 1, 0},
     "[Kivo] warning: x [Kivo] calibration stored in /etc/tavrix/tavrix.dat\n",
     Next::kNotCalibrated,
     PkexecRefusal::kNone,
     false,
     "[Kivo] warning: x [Kivo] calibration stored in /etc/tavrix/tavrix.dat"},
    {"no agent and no terminal",
     {true, 127, 0},
     std::string(kNoAgentLine) + "\n",
     Next::kRefused,
     PkexecRefusal::kNoAgent,
     false,
     kNoAgentLine},
    {"no agent found",
     {true, 127, 0},
     "Error executing command as another user: No authentication agent found.\n",
     Next::kRefused,
     PkexecRefusal::kNoAgent,
     false,
     "Error executing command as another user: No authentication agent found."},
    {"not authorized: pkexec's line, not the one after it",
     {true, 127, 0},
     "Error executing command as another user: Not authorized\n\nThis incident has been reported.\n",
     Next::kRefused,
     PkexecRefusal::kNotAuthorized,
     false,
     "Error executing command as another user: Not authorized"},
    {"no system bus, so no polkit",
     {true, 127, 0},
     std::string(kNoBusLine) + "\n",
     Next::kRefused,
     PkexecRefusal::kNoPolkit,
     false,
     kNoBusLine},
    {"a bus without the polkit daemon",
     {true, 127, 0},
     std::string(kNoDaemonLine) + "\n",
     Next::kRefused,
     PkexecRefusal::kNoPolkit,
     false,
     kNoDaemonLine},
    {"dismissed",
     {true, 126, 0},
     "Error executing command as another user: Request dismissed\n",
     Next::kRefused,
     PkexecRefusal::kDismissed,
     false,
     "Error executing command as another user: Request dismissed"},
    {"126 without a line is a dismissed request too",
     {true, 126, 0},
     "",
     Next::kRefused,
     PkexecRefusal::kDismissed,
     false,
     ""},
    {"127 for a program pkexec could not run",
     {true, 127, 0},
     "Error executing /usr/bin/Kivo: No such file or directory\n",
     Next::kRefused,
     PkexecRefusal::kOther,
     false,
     "Error executing /usr/bin/Kivo: No such file or directory"},
    {"the idle limit",
     {true, 1, 0},
     "[Kivo] no touch for 120 seconds: calibration cancelled\n",
     Next::kIdle,
     PkexecRefusal::kNone,
     false,
     "[Kivo] no touch for 120 seconds: calibration cancelled"},
    {"an idle line without its number is not the idle limit",
     {true, 1, 0},
     "[Kivo] no touch for  seconds: calibration cancelled\n",
     Next::kNotCalibrated,
     PkexecRefusal::kNone,
     false,
     "[Kivo] no touch for  seconds: calibration cancelled"},
    {"another calibration runs",
     {true, 255, 0},
     "[Kivo] another calibration is running\n",
     Next::kBusy,
     PkexecRefusal::kNone,
     false,
     "[Kivo] another calibration is running"},
    {"Kivo's last line, not a later one of the toolkit",
     {true, 1, 0},
     "[Kivo] lost the display: calibration cancelled\nGdk-WARNING: connection lost\n",
     Next::kNotCalibrated,
     PkexecRefusal::kNone,
     false,
     "[Kivo] lost the display: calibration cancelled"},
    {"killed by a signal, nothing printed", {false, -1, 9}, "", Next::kNotCalibrated, PkexecRefusal::kNone, false, ""},
    {"a failure without a Kivo line",
     {true, 1, 0},
     "pkexec: must be setuid root\n",
     Next::kNotCalibrated,
     PkexecRefusal::kNone,
     false,
     "pkexec: must be setuid root"},
};

TEST(Launcher, DecidesFromWhatWasPrintedAndHowPkexecEnded) {
  for (const EndingCase& c : kEndings) {
    SCOPED_TRACE(c.name);
    // The settings path is left to its default, which must be /etc/tavrix/tavrix.dat for the
    // stored rows to hold.
    const Decision decision = decide(c.end, c.output);
    EXPECT_EQ(decision.next, c.next);
    EXPECT_EQ(decision.refusal, c.refusal);
    EXPECT_EQ(decision.previous_kept, c.previous_kept);
    // Where several lines were printed, the rows fix the choice: pkexec's line rather than "This
    // incident has been reported.", and Kivo's last line rather than a later Gdk warning.
    EXPECT_EQ(decision.line, c.line);
  }
}

// kFailed covers an undo that changed nothing as well as one that did part of its work, so it does
// not tell which record is now in place.
struct UndoCase {
  const char* name;
  RunEnd end;
  const char* output;
  UndoEnd result;
  PkexecRefusal refusal;
  const char* line;
  // Last and with a default, so that rows can leave it out; only the row for a child that never
  // started sets it to false.
  bool started = true;
};

// Success takes status 0: the SettingChange row prints that the record was put back, yet ends with
// 1 and is a failure. Its reason is the line that begins with "txdat:", not the later one that
// begins with a path. 126 and 127 lead to kRefused, as they do for a calibration that was not
// stored.
const UndoCase kUndos[] = {
    {"put back",
     {true, 0, 0},
     "/etc/tavrix/tavrix.dat: put back the record from /etc/tavrix/tavrix.dat.previous (136 bytes)\n"
     "/etc/tavrix/tavrix.dat.previous: the record it replaced; a second undo brings that back\n",
     UndoEnd::kUndone,
     PkexecRefusal::kNone,
     ""},
    {"a calibration running",
     {true, 2, 0},
     "txdat: a calibration is running; nothing changed\n",
     UndoEnd::kFailed,
     PkexecRefusal::kNone,
     "txdat: a calibration is running; nothing changed"},
    {"nothing to go back to",
     {true, 2, 0},
     "txdat: nothing to go back to: /etc/tavrix/tavrix.dat.previous: No such file or directory\n",
     UndoEnd::kFailed,
     PkexecRefusal::kNone,
     "txdat: nothing to go back to: /etc/tavrix/tavrix.dat.previous: No such file or directory"},
    {"put back, but SettingChange stayed down: not the whole job",
     {true, 1, 0},
     "txdat: cannot raise /etc/tavrix/SettingChange: Is a directory\n"
     "/etc/tavrix/tavrix.dat: put back the record from /etc/tavrix/tavrix.dat.previous (136 bytes)\n",
     UndoEnd::kFailed,
     PkexecRefusal::kNone,
     "txdat: cannot raise /etc/tavrix/SettingChange: Is a directory"},
    {"killed", {false, -1, 9}, "", UndoEnd::kFailed, PkexecRefusal::kNone, ""},
    // No pipe or no fork: the run's end keeps its default, a clean exit.
    {"never started", {true, 0, 0}, "", UndoEnd::kFailed, PkexecRefusal::kNone, "", false},
    {"not authorized",
     {true, 127, 0},
     "Error executing command as another user: Not authorized\n\nThis incident has been reported.\n",
     UndoEnd::kRefused,
     PkexecRefusal::kNotAuthorized,
     "Error executing command as another user: Not authorized"},
    {"dismissed",
     {true, 126, 0},
     "Error executing command as another user: Request dismissed\n",
     UndoEnd::kRefused,
     PkexecRefusal::kDismissed,
     "Error executing command as another user: Request dismissed"},
    {"no polkit",
     {true, 127, 0},
     "Error getting authority: Error initializing authority: Could not connect: x\n",
     UndoEnd::kRefused,
     PkexecRefusal::kNoPolkit,
     "Error getting authority: Error initializing authority: Could not connect: x"},
};

TEST(Launcher, TakesOnlyTxdatsZeroForAnUndo) {
  for (const UndoCase& c : kUndos) {
    SCOPED_TRACE(c.name);
    // The never started row has the same end as the put back row, {true, 0, 0}; only the flag and
    // the empty output set them apart.
    const UndoResult undo = judge_undo(c.started, c.end, c.output);
    EXPECT_EQ(undo.end, c.result);
    EXPECT_EQ(undo.refusal, c.refusal);
    EXPECT_EQ(undo.line, c.line);
  }
}

}  // namespace
