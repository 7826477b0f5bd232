// What the menu's launcher does after pkexec and Kivo ended: a table of
// endings as pkexec and Kivo really print them.
#include <gtest/gtest.h>

#include "outcome.h"

namespace {

// Feeds `decide()` a table of endings and compares the step and the line it gives back. Each row
// pairs the way the run ended with the text it had printed, because neither is enough alone:
// status 0 follows a stored calibration as well as an Escape. One loop walks the rows without
// shared state, so a new ending needs only a new row.
struct EndingCase {
  const char* name;
  // The rows fill this as exited, status, signal: `{true, 7, 0}` is an exit with 7, `{false, -1,
  // 9}` a death by signal 9.
  RunEnd end;
  const char* output;
  Next next;
  // Empty in the rows that expect `kCheck` or `kNothing`, and where nothing was printed.
  const char* line;
};

// A stored line outranks the status: with it even 127 gives `kCheck`, without it 127 gives
// `kNoAgent`. It must be a whole line and name /etc/tavrix/tavrix.dat.
const EndingCase kEndings[] = {
    {"stored, no update tool",
     {true, 0, 0},
     "[TAVRIX] Loading config file /etc/tavrix/tavrix.dat OK !\n[Kivo] calibration stored in /etc/tavrix/tavrix.dat\n",
     Next::kCheck,
     ""},
    {"stored, the update tool's own status",
     {true, 7, 0},
     "[Kivo] calibration stored in /etc/tavrix/tavrix.dat\ntx-update: saved\n",
     Next::kCheck,
     ""},
    {"stored, the tool ends with pkexec's numbers",
     {true, 127, 0},
     "[Kivo] calibration stored in /etc/tavrix/tavrix.dat\n",
     Next::kCheck,
     ""},
    {"Escape: status 0 and no stored line",
     {true, 0, 0},
     "[Kivo] Escape pressed: calibration cancelled\n",
     Next::kNothing,
     ""},
    {"the window closed", {true, 0, 0}, "[Kivo] the window was closed: calibration cancelled\n", Next::kNothing, ""},
    {"a stored line that names another file is not ours",
     {true, 0, 0},
     "[Kivo] calibration stored in /tmp/x\n",
     Next::kNothing,
     ""},
    {"the stored text inside another line",
     {true, 1, 0},
     "[Kivo] warning: x [Kivo] calibration stored in /etc/tavrix/tavrix.dat\n",
     Next::kNotCalibrated,
     "[Kivo] warning: x [Kivo] calibration stored in /etc/tavrix/tavrix.dat"},
    {"no authentication agent",
     {true, 127, 0},
     "Error executing command as another user: No authentication agent found.\n",
     Next::kNoAgent,
     "Error executing command as another user: No authentication agent found."},
    {"not authorized",
     {true, 127, 0},
     "Error executing command as another user: Not authorized\n\nThis incident has "
     "been reported.\n",
     Next::kNoAgent,
     "This incident has been reported."},
    {"dismissed",
     {true, 126, 0},
     "Error executing command as another user: Request dismissed\n",
     Next::kDismissed,
     "Error executing command as another user: Request dismissed"},
    {"the idle limit",
     {true, 1, 0},
     "[Kivo] no touch for 120 seconds: calibration cancelled\n",
     Next::kNotCalibrated,
     "[Kivo] no touch for 120 seconds: calibration cancelled"},
    {"another calibration runs",
     {true, 255, 0},
     "[Kivo] another calibration is running\n",
     Next::kNotCalibrated,
     "[Kivo] another calibration is running"},
    {"Kivo's last line, not a later one of the toolkit",
     {true, 1, 0},
     "[Kivo] lost the display: calibration cancelled\nGdk-WARNING: connection lost\n",
     Next::kNotCalibrated,
     "[Kivo] lost the display: calibration cancelled"},
    {"killed by a signal, nothing printed", {false, -1, 9}, "", Next::kNotCalibrated, ""},
    {"a failure without a Kivo line",
     {true, 1, 0},
     "pkexec: must be setuid root\n",
     Next::kNotCalibrated,
     "pkexec: must be setuid root"},
};

TEST(Launcher, DecidesFromWhatWasPrintedAndHowPkexecEnded) {
  for (const EndingCase& c : kEndings) {
    // Names the row in a failure message, as all rows fail at the same lines.
    SCOPED_TRACE(c.name);
    const Decision decision = decide(c.end, c.output);
    EXPECT_EQ(decision.next, c.next);
    EXPECT_EQ(decision.line, c.line);
  }
}

}  // namespace
