// Kivo's console lines about the run.
#include "run_messages.h"

#include <glib.h>

#include <cstdio>
#include <cstring>

#include "kivo_voice.h"
#include "launcher_lines.h"

// The far refusal is tested first because full_directory belongs to a kNoNewSample one: a path
// still held from an earlier touch must not change this line. The number counts from 1 and follows
// the glide, so with glide_to 2 the user is told target 3.
void say_touch_refused(const CalSession& run) {
  const int target = target_asked(run);
  if (run.refused == Refusal::kFarFromTarget) {
    say_out("target %d was touched far from it: touch it again\n", target);
  } else if (!run.full_directory.empty()) {
    // Not the driver's fault: it had no room to write the sample.
    say_out("no new touch data for target %d: the file system of %s is full: touch it again once there is room\n",
            target, run.full_directory.c_str());
  } else {
    say_out("no new touch data from the driver for target %d: touch it again\n", target);
  }
}

// strsignal's text may be overwritten by its next call, so it is formatted into the returned
// string at once.
std::string stop_signal_line(int signal_number) {
  return kivo_line("stopped by signal %d (%s): calibration cancelled\n", signal_number, strsignal(signal_number));
}

// Switches on the `ending` passed in, not on run.ending: end_and_carry_out can bring a later
// ending to a run that already has one.
void say_ending(const CalSession& run, Ending ending) {
  switch (ending) {
    case Ending::kEscape:
      say("Escape pressed: calibration cancelled\n");
      break;
    case Ending::kWindowClosed:
      say("the window was closed: calibration cancelled\n");
      break;
    case Ending::kSignal:
      // The line already has its prefix and newline, so it is written as it is, not as a format.
      fputs(stop_signal_line(run.stop_signal).c_str(), stderr);
      break;
    case Ending::kIdle:
      say(launcher_lines::kIdle, run.options.idle_limit_seconds);
      break;
    // The run gives up only while waiting, so current_point is still the refused target. A touch
    // found off by the whole run was its first refusal; two more there end the run.
    case Ending::kTouchesRefused:
      if (run.refused == Refusal::kFarFromTarget) {
        say_out("Calibration not saved: target %d was touched far from it %d times in a row\n", run.current_point + 1,
                run.refusals);
      } else if (!run.full_directory.empty()) {
        say_out(
            "Calibration not saved: no new touch data for target %d after %d touches: the file system of %s is "
            "full\n",
            run.current_point + 1, run.refusals, run.full_directory.c_str());
      } else {
        say_out("Calibration not saved: no new touch data from the driver for target %d after %d touches\n",
                run.current_point + 1, run.refusals);
      }
      break;
    case Ending::kDisplayLost:
      say("lost the display: calibration cancelled\n");
      break;
    case Ending::kRequestRefused:
      say("the X server refused a request: calibration cancelled\n");
      break;
    case Ending::kNoDisplay:  // the toolkit's words
    case Ending::kNotYet:
    case Ending::kStored:
    case Ending::kStoredUnfinished:
    case Ending::kNotStored:
      break;  // the commit said it
  }
}
